#include "serial/reader_thread.h"

#include "os/debug_output.h"
#include "serial/comm_trace.h"
#include "serial/soft_flow.h"
#include "serial/write_inlet.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <new>

namespace
{
// THREAD_PRIORITY_HIGHEST: above the main thread and the writer.
constexpr int kReaderNice = -10;
// While a tap listens the modem lines are looked at this often; the
// driver's counts tell of a pulse shorter than that.
constexpr std::chrono::milliseconds kModemLook{10};
// A device that cannot tell (a pty, a server yet to report) is asked
// again now and then only, so a capture does not wake the reader for it.
constexpr std::chrono::milliseconds kModemUnknownLook{500};

std::chrono::milliseconds timeLeft(std::chrono::steady_clock::time_point until)
{
    const auto left = until - std::chrono::steady_clock::now();
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::ceil<std::chrono::milliseconds>(left));
}

ReadPacing::Line pacedLine(const CommLink &link)
{
    ReadPacing::Line line;
    // A relay port's bytes go on to the other line from this thread; what
    // reaches the main thread is only shown, in that side's monitor.
    line.relayed = link.forward != nullptr;
    line.watched = link.forward != nullptr;
    line.softFlow = link.softFlow != nullptr;
    if (link.readRestMs)
        line.rest = std::chrono::milliseconds(link.readRestMs->load(std::memory_order_relaxed));
    return line;
}
} // namespace

QByteArray DescribeLineErrors(std::uint32_t errors)
{
    QByteArray text;
    auto add = [&](const char *item) {
        if (!text.isEmpty())
            text += " and ";
        text += item;
    };
    if (errors == 0)
        add("NULL Error");
    if (errors & CE_FRAME)
        add("CE_FRAME");
    if (errors & CE_OVERRUN)
        add("CE_OVERRUN");
    if (errors & CE_RXPARITY)
        add("CE_RXPARITY");
    if (errors & 0xFFFFFFF1u)
        add("EV_ERR Unknown EvtMask");
    return text;
}

ReaderThread::ReaderThread(CommLink link) : link_(std::move(link)), pacing_(pacedLine(link_)) {}

void ReaderThread::Start()
{
    thread_.start([this] { Execute(); }, kReaderNice);
}

void ReaderThread::Execute()
{
    CommDevice &device = *link_.device;
    if (const CommResult watched = device.enableLineErrors(); watched.status != CommStatus::Ok) {
        TraceError(watched.error, QStringLiteral("Cannot watch the line for errors: "));
        PostHangupRequest(device.describeLoss(watched));
    } else {
        for (;;) {
            // A receiver that has fallen behind gets time to catch up; the
            // bytes wait in the line meanwhile, which holds the sender back
            // as a full buffer does, instead of piling up here.
            if (!link_.window.hasRoom()) {
                // Only the receiver makes room: it must not sleep on a
                // wake-up held back here.
                WakeReceiver();
                const int w = waitAny({WaitItem::of(*link_.exitEvent), link_.window.roomWait()});
                if (w == 0) {
                    OutputDebugString(QStringLiteral("Time to Exit"));
                    break;
                }
                if (w == kWaitFailed) {
                    const int err = errno;
                    TraceError(err, QStringLiteral("Reader wait failed: "));
                    PostHangupRequest(CommLink::waitFailure(err));
                    break;
                }
                continue;
            }
            // The other port's writer holds all it may of ours: our line
            // waits, its kernel buffer fills and its flow control holds the
            // sender, instead of the bytes piling up in that writer.
            if (link_.forward && !lineEnded_ && link_.forward->room() == 0) {
                if (!WaitForForwardRoom())
                    break;
                continue;
            }
            // Stop beats line errors beats data: the exit event is first in
            // the list, and Drain() asks for line errors before data.
            WatchModem();
            const int w = waitAny({WaitItem::of(*link_.exitEvent), device.inputWait()}, WaitTime());
            if (w == kWaitTimeout) {
                if (WakeDue().count() == 0)
                    WakeReceiver();
                continue;
            }
            if (w == kWaitFailed) {
                const int err = errno;
                TraceError(err, QStringLiteral("Reader wait failed: "));
                PostHangupRequest(CommLink::waitFailure(err));
                break;
            }
            if (w == 0) {
                OutputDebugString(QStringLiteral("Time to Exit"));
                break;
            }
            if (w == 1) {
                // After a gathering pause the line has bytes for certain (the
                // pause is only taken while a line keeps bringing them), so
                // the next read goes without a poll before it; one that finds
                // nothing ends the run without a pause and the loop polls.
                bool more = true;
                do {
                    more = Drain() && Gather();
                } while (more && pacing_.readsWithoutPoll());
                if (!more)
                    break;
                continue;
            }
            TraceLine(QStringLiteral("Unexpected wait result ") + QString::number(w));
            PostHangupRequest(CommLink::waitFailure(0));
            break;
        }
    }
    WakeReceiver();
    TraceLine(QStringLiteral("Reader thread ending"));
    device.purgeInput();
}

bool ReaderThread::WaitForForwardRoom()
{
    // What the monitor has not been told of yet is not held back as well.
    WakeReceiver();
    // Only a hang-up of our own line counts (no POLLIN): it is noticed while
    // the relay holds, and what the line had left is read and the loss
    // reported as at any other time.
    WaitItem lineEnd = link_.device->inputWait();
    lineEnd.events = 0;
    const WriteInlet::Waited waited = link_.forward->waitForRoom(*link_.exitEvent, lineEnd);
    switch (waited.result) {
    case WriteInlet::Wait::Room:
        return true;
    case WriteInlet::Wait::LineEnded:
        lineEnded_ = true;
        return true;
    case WriteInlet::Wait::Stopped:
        OutputDebugString(QStringLiteral("Time to Exit"));
        return false;
    case WriteInlet::Wait::Failed:
        break;
    }
    TraceError(waited.error, QStringLiteral("Reader wait failed: "));
    PostHangupRequest(CommLink::waitFailure(waited.error));
    return false;
}

bool ReaderThread::Gather()
{
    if (pacing_.rested() && link_.softFlow)
        link_.softFlow->endRest();
    const bool writing = link_.softFlow && link_.softFlow->writing();
    if (link_.readRestMs)
        pacing_.setRest(
            std::chrono::milliseconds(link_.readRestMs->load(std::memory_order_relaxed)));
    const ReadPacing::AfterDrain next =
        pacing_.afterDrain(std::chrono::steady_clock::now(), drained_, modemWatched_, writing);
    switch (next.next) {
    case ReadPacing::Next::ReadOn:
        return true;
    case ReadPacing::Next::Pause:
        return PauseFor(next.wait);
    case ReadPacing::Next::Rest:
        return Rest(next.wait);
    }
    return true;
}

bool ReaderThread::Rest(std::chrono::milliseconds until)
{
    if (link_.softFlow && !link_.softFlow->beginRest()) {
        pacing_.restRefused();
        return true;
    }
    // What was posted is not held back for the rest as well.
    WakeReceiver();
    return PauseFor(until, link_.softFlow ? &link_.softFlow->writingEvent() : nullptr);
}

bool ReaderThread::PauseFor(std::chrono::milliseconds pause, const Event *orUntil)
{
    const int w = orUntil ? waitAny({WaitItem::of(*link_.exitEvent), WaitItem::of(*orUntil)}, pause)
                          : waitAny({WaitItem::of(*link_.exitEvent)}, pause);
    if (w == 0) {
        OutputDebugString(QStringLiteral("Time to Exit"));
        return false;
    }
    if (w == kWaitFailed) {
        const int err = errno;
        TraceError(err, QStringLiteral("Reader wait failed: "));
        PostHangupRequest(CommLink::waitFailure(err));
        return false;
    }
    if (pacing_.wakeHeld() && WakeDue().count() == 0)
        WakeReceiver();
    return true;
}

std::chrono::milliseconds ReaderThread::WakeDue() const
{
    if (!pacing_.wakeHeld())
        return std::chrono::milliseconds(-1);
    return pacing_.wakeDue(std::chrono::steady_clock::now());
}

std::chrono::milliseconds ReaderThread::ModemDue() const
{
    if (!modemWatched_)
        return std::chrono::milliseconds(-1);
    return timeLeft(nextModemLook_);
}

std::chrono::milliseconds ReaderThread::WaitTime() const
{
    const auto wake = WakeDue();
    const auto modem = ModemDue();
    if (wake.count() < 0)
        return modem;
    if (modem.count() < 0)
        return wake;
    return std::min(wake, modem);
}

void ReaderThread::WatchModem()
{
    if (!link_.tap)
        return;
    // Called at every read: without a tap it costs one atomic load, not a
    // clock reading.
    std::shared_ptr<ReadTap> tap;
    if (!modemWatched_) {
        tap = link_.tap->get();
        if (!tap)
            return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (modemWatched_ && now < nextModemLook_)
        return;
    if (!tap)
        tap = link_.tap->get();
    modemWatched_ = tap != nullptr;
    if (!tap)
        return;
    nextModemLook_ = now + kModemLook;
    // A tap attached anew hears the lines as they are first.
    if (tap.get() != modemTap_) {
        modemTap_ = tap.get();
        modemKnown_ = false;
    }
    ModemStatus status;
    if (!link_.device->modemStatus(status)) {
        nextModemLook_ = now + kModemUnknownLook;
        return;
    }
    if (!modemKnown_) {
        modemKnown_ = true;
        modem_ = status;
        tap->modemLines(status.lines, 0, 0);
        return;
    }
    const std::uint32_t changed = status.lines ^ modem_.lines;
    const auto seen = static_cast<std::uint64_t>(std::popcount(changed));
    const std::uint64_t counted =
        status.transitions >= modem_.transitions ? status.transitions - modem_.transitions : 0;
    const std::uint64_t pulses = counted > seen ? counted - seen : 0;
    modem_ = status;
    if (changed != 0 || pulses != 0)
        tap->modemLines(status.lines, changed, pulses);
}

void ReaderThread::WakeReceiver()
{
    if (!pacing_.wakeHeld())
        return;
    pacing_.woke(std::chrono::steady_clock::now());
    link_.window.wake();
}

bool ReaderThread::PostBatch()
{
    if (pacing_.postWakesNow(std::chrono::steady_clock::now()))
        return link_.window.post(batch_);
    return link_.window.postHeld(batch_);
}

bool ReaderThread::Drain()
{
    CommDevice &device = *link_.device;
    drained_ = 0;
    for (;;) {
        WatchModem();
        // A stop that arrives while bytes are being taken ends the thread as
        // quietly as one that arrives while it waits: no hang-up request for
        // a port that is being closed on purpose.
        if (link_.exitEvent->isSet()) {
            OutputDebugString(QStringLiteral("Time to Exit"));
            return false;
        }
        if (device.lineErrorPending()) {
            if (const CommResult taken = HandleCommEvent(); taken.status != CommStatus::Ok) {
                PostHangupRequest(device.describeLoss(taken));
                TraceError(taken.error, QStringLiteral("Cannot take the line errors: "));
                return false;
            }
            continue;
        }
        if (!link_.window.hasRoom()) {
            // The receiver is behind: the wait for room comes next, no pause.
            drained_ = 0;
            return true;
        }
        std::size_t want = sizeof buffer_;
        if (link_.forward && !lineEnded_) {
            // No more than the other port's writer may still take, so the
            // bytes in flight never pass the bound.
            want = std::min(want, link_.forward->room());
            if (want == 0) {
                drained_ = 0;
                return true;
            }
        }
        const CommResult r = device.read(buffer_, want);
        switch (r.status) {
        case CommStatus::Ok:
            if (link_.exitEvent->isSet())
                continue; // the stop wins over what was just read
            drained_ += r.count;
            if (const CommResult handed = HandleReadData(buffer_, r.count);
                handed.status != CommStatus::Ok || handed.count == 0) {
                // Ok with no bytes: the device said its input has ended.
                PostHangupRequest(device.describeLoss(handed));
                TraceError(handed.error, QStringLiteral("Reading stopped: "));
                return false;
            }
            continue;
        case CommStatus::WouldBlock:
            // Taking a byte may have uncovered a line error (a marked
            // character); it goes out before anything after it.
            if (device.lineErrorPending())
                continue;
            TraceLine(QStringLiteral("Nothing to read; waiting for the line"));
            return true;
        case CommStatus::Gone:
            TraceLine(kDeviceGoneTrace);
            tapPortLost();
            PostHangupRequest(device.describeLoss(r));
            return false;
        case CommStatus::Failed:
            tapPortLost();
            TraceError(r.error, QStringLiteral("Read failed: "));
            // Two requests, as the port's design counts them for this one
            // cause (one from the step that met the error, one from the
            // thread's end) and its handlers are written for: each stops
            // the port only while it is open, so the second finds it closed
            // and does nothing.
            PostHangupRequest(device.describeLoss(r));
            PostHangupRequest(device.describeLoss(r));
            TraceError(r.error, QStringLiteral("Reading stopped: "));
            return false;
        }
    }
}

void ReaderThread::tapPortLost()
{
    if (link_.tap) {
        if (const auto tap = link_.tap->get())
            tap->portEvent(PortEvent::Lost);
    }
}

CommResult ReaderThread::HandleCommEvent()
{
    std::uint32_t errors = 0;
    const CommResult r = link_.device->takeLineErrors(errors);
    // Either way the loss is told by the error alone: the error word is
    // read through the same handle as the data, so a device gone at this
    // point is reported as the failed call it is.
    if (r.status == CommStatus::Gone) {
        TraceLine(kDeviceGoneTrace);
        tapPortLost();
        return CommResult{CommStatus::Failed, 0, r.error};
    }
    if (r.status != CommStatus::Ok) {
        TraceError(r.error, QStringLiteral("Reading the line errors failed: "));
        return CommResult{CommStatus::Failed, 0, r.error};
    }
    if (link_.tap) {
        if (const auto tap = link_.tap->get())
            tap->lineErrors(errors);
    }
    const QByteArray text = DescribeLineErrors(errors);
    if (link_.forward)
        link_.forward->write(reinterpret_cast<const std::uint8_t *>(text.constData()),
                             static_cast<std::size_t>(text.size()), *link_.exitEvent);
    Notification n;
    n.message = kNoticeReceiveData;
    n.count = static_cast<std::uint32_t>(text.size());
    n.source = link_.session;
    n.block = CommBlock(text.constData(), static_cast<std::size_t>(text.size()));
    // A lost description is no reason to end; the thread carries on.
    link_.window.post(std::move(n));
    return {};
}

CommResult ReaderThread::HandleReadData(const std::uint8_t *bytes, std::size_t count)
{
    if (count == 0)
        return {};
    TraceLine(QStringLiteral("Data received"));
    if (link_.tap) {
        if (const auto tap = link_.tap->get())
            tap->received(bytes, count);
    }
    // The writer hears of a DC3 now, not once the main thread has got round
    // to the bytes. They are delivered as data all the same: a monitor user
    // wants to see the machine's handshake.
    if (link_.softFlow)
        link_.softFlow->noteReceived(bytes, count);
    // A relay's other line gets them now, from this thread; one the other
    // port cannot take (closed, stopping) is dropped, as a write to a closed
    // port is.
    if (link_.forward)
        link_.forward->write(bytes, count, *link_.exitEvent);
    // Each byte is a block of its own, as receivers count on; all of them
    // travel in one notification, so a read costs one hand-off and no
    // allocation per byte.
    try {
        Notification n;
        n.message = kNoticeReceiveBytes;
        n.count = static_cast<std::uint32_t>(count);
        n.units = static_cast<std::uint32_t>(count);
        n.source = link_.session;
        n.block = CommBlock(bytes, count);
        batch_.push_back(std::move(n));
    } catch (const std::bad_alloc &) {
        batch_.clear();
        TraceError(ENOMEM, QStringLiteral("No memory for the received bytes: "));
        return CommResult{CommStatus::Failed, 0, ENOMEM};
    }
    if (!PostBatch())
        return CommResult{CommStatus::Failed, 0, EPIPE};
    return CommResult{CommStatus::Ok, count, 0};
}
