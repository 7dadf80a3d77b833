#include "serial/write_inlet.h"

#include <algorithm>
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
    // The writer sleeps with nothing to do: the bytes go to the device from
    // here, which spares waking it for every read of the other line. What
    // the device does not take at once (flow control, a full buffer, an
    // error) is the writer's to finish, ahead of anything queued meanwhile.
    if (writer->device && writer->queue.claimIdle()) {
        const CommResult r = writer->device->write(bytes, count);
        const std::size_t done = r.status == CommStatus::Ok ? std::min(r.count, count) : 0;
        if (done == count) {
            writer->queue.endClaim();
            return true;
        }
        CommBlock rest;
        try {
            rest = CommBlock(bytes + done, count - done);
        } catch (const std::bad_alloc &) {
            writer->queue.endClaim();
            return false;
        }
        writer->pendingBytes.fetch_add(static_cast<std::int64_t>(count - done),
                                       std::memory_order_acq_rel);
        bool wakeOwed = false;
        writer->queue.endClaim(std::move(rest), writeCost(count - done), wakeOwed);
        if (wakeOwed)
            writer->wakeNow();
        return true;
    }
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
