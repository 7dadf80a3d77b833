#include "serial/writer_thread.h"

#include "serial/comm_trace.h"
#include "serial/soft_flow.h"
#include "serial/write_pacer.h"

#include <cerrno>
#include <cstring>

namespace
{
// THREAD_PRIORITY_ABOVE_NORMAL: above the main thread, below the reader.
constexpr int kWriterNice = -5;
// How much one write hands to the device at most.
constexpr std::size_t kWriteChunk = 64 * 1024;
} // namespace

void WriterThread::Start()
{
    thread_.start([this] { Execute(); }, kWriterNice);
}

void WriterThread::Drop(std::size_t bytes)
{
    shared_->pendingBytes.fetch_sub(static_cast<std::int64_t>(bytes));
    shared_->noteWritten();
    if (shared_->takeWrittenMark()) {
        Notification n;
        n.message = kNoticeWritten;
        n.source = link_.session;
        link_.window.post(std::move(n));
    }
}

void WriterThread::Execute()
{
    WriteQueue &queue = shared_->queue;
    staging_.reserve(kWriteChunk);
    bool running = true;
    while (running) {
        // A busy writer takes what was queued while it wrote without any
        // wake-up; only when nothing is left does it sleep, and then the next
        // block queued wakes it.
        if (!queue.takeOrArm(batch_)) {
            if (link_.softFlow)
                link_.softFlow->writerIdle();
            const int w = waitAny({WaitItem::of(*link_.exitEvent), WaitItem::of(queue.ready())});
            if (w == kWaitFailed) {
                const int err = errno;
                TraceError(err, QStringLiteral("Writer wait failed: "));
                PostHangupRequest(CommLink::waitFailure(err));
                break;
            }
            if (w == 0)
                break;
            if (w != 1) {
                TraceLine(QStringLiteral("Unexpected wait result ") + QString::number(w));
                PostHangupRequest(CommLink::waitFailure(0));
                break;
            }
            queue.woken();
            continue;
        }
        // Several blocks go to the device in one write, in posting order;
        // each leaves the batch (and the budget) once its bytes are out.
        while (running && !batch_.empty()) {
            // Blocks still queued when a stop comes are dropped unwritten.
            if (link_.exitEvent->isSet()) {
                running = false;
                break;
            }
            staging_.clear();
            std::size_t blocks = 0, cost = 0;
            for (const CommBlock &block : batch_) {
                if (blocks > 0 && staging_.size() + block.size() > kWriteChunk)
                    break;
                TraceLine(QStringLiteral("Writing to the line"));
                staging_.insert(staging_.end(), block.data(), block.data() + block.size());
                cost += writeCost(block.size());
                ++blocks;
            }
            batch_.erase(batch_.begin(), batch_.begin() + static_cast<std::ptrdiff_t>(blocks));
            const bool written =
                staging_.empty() || WriteCommBlock(staging_.data(), staging_.size());
            queue.release(cost);
            if (!written)
                running = false;
        }
    }
    TraceLine(QStringLiteral("Writer thread ending"));
    link_.device->purgeOutput();
    ended_.store(true, std::memory_order_release);
    // Nothing may be queued to an ended writer; what is left is dropped.
    // Only now: a sender that sees nothing pending must be able to tell a
    // backlog that reached the line from one that was thrown away.
    std::size_t dropped = unwritten_;
    for (const CommBlock &block : queue.close())
        dropped += block.size();
    for (const CommBlock &block : batch_)
        dropped += block.size();
    batch_.clear();
    Drop(dropped);
}

void WriterThread::Wrote(std::size_t count)
{
    shared_->written.fetch_add(static_cast<std::int64_t>(count), std::memory_order_acq_rel);
    Drop(count);
}

bool WriterThread::WritePaced(WritePacer &pacer, const std::uint8_t *bytes, std::size_t count)
{
    link_.softFlow->beforeWrite(*link_.exitEvent);
    PacedRun run(*link_.device, *link_.softFlow, bytes, count, [this](std::size_t n) { Wrote(n); });
    const WritePacer::Outcome outcome = pacer.write(run, *link_.exitEvent);
    unwritten_ += count - run.offset;
    switch (outcome) {
    case WritePacer::Outcome::Written:
        return true;
    case WritePacer::Outcome::Stopped:
        // A write held by flow control ends here; what the device still
        // holds of it is discarded.
        link_.device->purgeOutput();
        return false;
    case WritePacer::Outcome::Refused:
        if (run.failure.status == CommStatus::Gone) {
            TraceLine(kDeviceGoneTrace);
            link_.noteLoss(link_.device->describeLoss(run.failure));
        } else {
            TraceError(run.failure.error, QStringLiteral("Write failed: "));
            TraceLine(QStringLiteral("Writer giving up the port"));
            PostHangupRequest(link_.device->describeLoss(run.failure));
        }
        return false;
    case WritePacer::Outcome::WaitFailed:
        TraceError(run.waitError, QStringLiteral("Writer wait failed: "));
        PostHangupRequest(CommLink::waitFailure(run.waitError));
        return false;
    }
    return false;
}

bool WriterThread::WriteCommBlock(const std::uint8_t *bytes, std::size_t count)
{
    // A line paced by its clock is written by the one thread that paces
    // every such port, so the ports share their wake-ups.
    if (link_.softFlow && link_.softFlow->paced()) {
        if (WritePacer *pacer = WritePacer::shared())
            return WritePaced(*pacer, bytes, count);
    }
    std::size_t offset = 0;
    while (offset < count) {
        if (link_.exitEvent->isSet()) {
            link_.device->purgeOutput();
            unwritten_ += count - offset;
            return false;
        }
        if (link_.softFlow)
            link_.softFlow->beforeWrite(*link_.exitEvent);
        const std::size_t room = WriteRoom(count - offset);
        if (room == 0) {
            if (!WaitForWriteRoom(/*deviceFull=*/false)) {
                unwritten_ += count - offset;
                return false;
            }
            continue;
        }
        const CommResult r = link_.device->write(bytes + offset, room);
        switch (r.status) {
        case CommStatus::Ok:
            offset += r.count;
            Wrote(r.count);
            if (link_.softFlow)
                link_.softFlow->wrote(r.count);
            if (r.count == 0 && !WaitForWriteRoom(/*deviceFull=*/true)) {
                unwritten_ += count - offset;
                return false;
            }
            continue;
        case CommStatus::WouldBlock:
            if (!WaitForWriteRoom(/*deviceFull=*/true)) {
                unwritten_ += count - offset;
                return false;
            }
            continue;
        case CommStatus::Gone:
            // The reader hears of it too and asks for the hang-up; a send
            // that sees this writer end first still learns why.
            TraceLine(kDeviceGoneTrace);
            link_.noteLoss(link_.device->describeLoss(r));
            unwritten_ += count - offset;
            return false;
        case CommStatus::Failed:
            TraceError(r.error, QStringLiteral("Write failed: "));
            TraceLine(QStringLiteral("Writer giving up the port"));
            PostHangupRequest(link_.device->describeLoss(r));
            unwritten_ += count - offset;
            return false;
        }
    }
    return true;
}

std::size_t WriterThread::WriteRoom(std::size_t wanted)
{
    if (!link_.softFlow)
        return wanted;
    if (link_.softFlow->noRoomYet())
        return 0;
    return link_.softFlow->room(wanted, link_.device->outputQueued());
}

bool WriterThread::WaitForWriteRoom(bool deviceFull)
{
    const SoftFlow::RoomWait room =
        deviceFull ? SoftFlow::RoomWait{link_.device->outputWait()} : link_.softFlow->wait();
    const int w = waitAnyPrecise({WaitItem::of(*link_.exitEvent), room.item}, room.timeout);
    if (w == kWaitTimeout)
        return true; // the line has taken enough by now
    if (w == kWaitFailed) {
        const int err = errno;
        TraceError(err, QStringLiteral("Writer wait failed: "));
        PostHangupRequest(CommLink::waitFailure(err));
        return false;
    }
    if (w == 0) {
        // A write held by flow control ends here; what the device still
        // holds of it is discarded.
        link_.device->purgeOutput();
        return false;
    }
    if (w != 1) {
        TraceLine(QStringLiteral("Unexpected wait result ") + QString::number(w));
        PostHangupRequest(CommLink::waitFailure(0));
        return false;
    }
    return true;
}
