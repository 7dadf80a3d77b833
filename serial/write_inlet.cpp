#include "serial/write_inlet.h"

#include <chrono>
#include <new>
#include <thread>

void WriteInlet::attach(std::shared_ptr<WriterShared> writer)
{
    std::lock_guard lock(mutex_);
    writer_ = std::move(writer);
}

void WriteInlet::detach()
{
    std::lock_guard lock(mutex_);
    writer_.reset();
}

bool WriteInlet::write(const std::uint8_t *bytes, std::size_t count, const Event &stop)
{
    if (count == 0)
        return true;
    std::shared_ptr<WriterShared> writer;
    {
        std::lock_guard lock(mutex_);
        writer = writer_;
    }
    if (!writer)
        return false;
    CommBlock block;
    try {
        block = CommBlock(bytes, count);
    } catch (const std::bad_alloc &) {
        return false;
    }
    // A writer that ends closes its queue, so a wait at a full queue ends
    // with it; the caller's own stop ends it too.
    for (;;) {
        bool wakeOwed = false;
        // push() takes the block only when it accepts it; a refused block is
        // still ours to offer again.
        // NOLINTNEXTLINE(bugprone-use-after-move)
        switch (writer->queue.push(std::move(block), writeCost(count), wakeOwed)) {
        case WriteQueue::Push::Accepted:
            writer->pendingBytes.fetch_add(static_cast<std::int64_t>(count),
                                           std::memory_order_acq_rel);
            if (wakeOwed)
                writer->wakeNow();
            return true;
        case WriteQueue::Push::Closed:
            return false;
        case WriteQueue::Push::Full:
            if (stop.isSet())
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            break;
        }
    }
}
