#include "serial/write_inlet.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <new>
#include <thread>

namespace
{
constexpr std::chrono::milliseconds kLookAgain{100};
} // namespace

void WriteInlet::attach(std::shared_ptr<WriterShared> writer)
{
    std::lock_guard lock(mutex_);
    writer_ = std::move(writer);
    holding_.store(false, std::memory_order_relaxed);
    peak_.store(0, std::memory_order_release);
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
        notePending(writer->pendingBytes.fetch_add(static_cast<std::int64_t>(count - done),
                                                   std::memory_order_acq_rel) +
                    static_cast<std::int64_t>(count - done));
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
    // The caller's own stop ends a wait at a full queue too.
    const std::int64_t pending = writer->enqueue(std::move(block), count, &stop);
    if (pending < 0)
        return false;
    notePending(pending);
    return true;
}

void WriteInlet::notePending(std::int64_t pending)
{
    std::int64_t peak = peak_.load(std::memory_order_relaxed);
    while (pending > peak &&
           !peak_.compare_exchange_weak(peak, pending, std::memory_order_acq_rel)) {
    }
}

std::size_t WriteInlet::roomOf(WriterShared &writer)
{
    // Without an event to wait on the reader could never be woken: no
    // bound then rather than a relay that stops for good.
    if (!writer.drained.valid())
        return std::numeric_limits<std::size_t>::max();
    // Sequentially consistent: the second look in waitForRoom pairs with
    // the writer's noteWritten.
    const std::int64_t pending = writer.pendingBytes.load();
    if (holding_.load(std::memory_order_relaxed)) {
        if (pending >= kForwardResume)
            return 0;
        holding_.store(false, std::memory_order_relaxed);
    }
    if (pending >= kForwardLimit) {
        holding_.store(true, std::memory_order_relaxed);
        return 0;
    }
    return static_cast<std::size_t>(kForwardLimit - std::max<std::int64_t>(pending, 0));
}

std::size_t WriteInlet::room()
{
    std::lock_guard lock(mutex_);
    if (!writer_)
        return std::numeric_limits<std::size_t>::max();
    return roomOf(*writer_);
}

WriteInlet::Waited WriteInlet::waitForRoom(const Event &stop, WaitItem lineEnd)
{
    for (;;) {
        std::shared_ptr<WriterShared> writer;
        {
            std::lock_guard lock(mutex_);
            writer = writer_;
        }
        if (!writer || roomOf(*writer) > 0)
            return {Wait::Room};
        // Reset, ask, then look again: a writer that got under the mark
        // before the question is seen here, one after it sets the event
        // (WriterShared::roomWanted).
        writer->drained.reset();
        writer->roomWanted.store(true);
        if (roomOf(*writer) > 0)
            return {Wait::Room};
        // The event ends the wait; the time limit is a second guard only,
        // so a relay never stops for good whatever happens to a wake-up.
        const int w =
            waitAny({WaitItem::of(stop), WaitItem::of(writer->drained), lineEnd}, kLookAgain);
        if (w == 0)
            return {Wait::Stopped};
        if (w == 2)
            return {Wait::LineEnded};
        if (w == kWaitFailed)
            return {Wait::Failed, errno};
    }
}
