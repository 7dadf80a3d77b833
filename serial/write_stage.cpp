#include "serial/write_stage.h"

#include <chrono>
#include <new>
#include <thread>

bool QueueWriteBlock(const std::shared_ptr<WriterShared> &writer, CommBlock &&block,
                     std::size_t length, bool wakeLater)
{
    // A full queue is waited out in 1 ms steps; a writer that ends closes
    // its queue, so the wait ends with it.
    for (;;) {
        bool wakeOwed = false;
        // push() takes the block only when it accepts it; a refused block is
        // still ours to offer again.
        // NOLINTNEXTLINE(bugprone-use-after-move)
        switch (writer->queue.push(std::move(block), writeCost(length), wakeOwed)) {
        case WriteQueue::Push::Accepted:
            writer->pendingBytes.fetch_add(static_cast<std::int64_t>(length),
                                           std::memory_order_acq_rel);
            if (wakeOwed && !(wakeLater && WakeBatch::defer(writer)))
                writer->wakeNow();
            return true;
        case WriteQueue::Push::Closed:
            return false;
        case WriteQueue::Push::Full:
            // Only the writer can make room: it must not sleep on a wake-up
            // held back for the end of the run.
            WakeBatch::flush();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            break;
        }
    }
}

bool WriteStage::gathers(std::size_t length)
{
    return length <= kSmallWrite && WakeBatch::open();
}

bool WriteStage::add(const void *bytes, std::size_t length)
{
    if (!listed_) {
        // Registered before the bytes go in, so they are never left behind
        // without a flush to come.
        listed_ = WakeBatch::defer(shared_from_this());
    }
    const auto *first = static_cast<const std::uint8_t *>(bytes);
    bytes_.insert(bytes_.end(), first, first + length);
    if (bytes_.size() >= kLimit || !listed_)
        return queueGathered();
    return true;
}

bool WriteStage::queueGathered() noexcept
{
    listed_ = false;
    if (bytes_.empty())
        return true;
    CommBlock block;
    try {
        block = CommBlock(bytes_.data(), bytes_.size());
    } catch (const std::bad_alloc &) {
        // Nothing is queued; the bytes wait for the next attempt.
        return false;
    }
    const std::size_t length = bytes_.size();
    bytes_.clear();
    // This is the stretch's one hand-off (its end, or the limit): a writer
    // asleep is woken now.
    try {
        return QueueWriteBlock(writer_, std::move(block), length, /*wakeLater=*/false);
    } catch (const std::bad_alloc &) {
        return false;
    }
}
