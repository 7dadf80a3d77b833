#include "serial/reader_thread.h"

#include "os/clock_grid.h"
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
// Received data wake the main thread at most this often. What the main
// thread does with them is showing them (forwarding and the handshake
// happen here, on this thread), and 25 ms is well below what an eye sees;
// a slow line's every block would otherwise wake it (60 a second at 9600
// baud), each wake costing more than the block's handling.
constexpr std::chrono::milliseconds kWakeSpacing{25};
// A relay port's reader has forwarded the bytes already; the main thread
// only shows them in a monitor, which shows its lines on a 100 ms grid of
// the monotonic clock (os/clock_grid.h). Each wake-up of the main thread
// costs a turn of its event loop, so a relay port's held wake-up is due a
// little before the next line of that grid: one wake-up per port per
// showing, with the bytes there when the showing comes. The first data
// after a quiet spell still wake it at once; a backlog over budget wakes
// it at once, and so does every hang-up or line error.
constexpr std::chrono::milliseconds kWakeSpacingForwarding{100};
constexpr std::chrono::milliseconds kWakeGridLead{5};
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
// A UART or USB adapter hands over a few bytes at a time (16-byte chunks at
// 256000 baud come every 0.6 ms), and every read costs a wake-up of this
// thread. So after a drain that found only a little, soon after the one
// before (at 9600 baud the chunks are 17 ms apart, and a pause would only
// add a wake-up), the reader lets the
// line gather a few milliseconds' worth before it looks again: one read then
// takes what took eight. The first bytes after a quiet spell are read and
// handed on at once; only what follows them waits, and never longer than
// this. A relay port forwards what it reads, so it waits less. A line that
// brings more than any serial line can (a pty or a network port in full
// flow) gets no pause: there the pause would only let the kernel's buffer
// fill and hold the sender back.
constexpr std::chrono::milliseconds kGatherPause{5};
constexpr std::chrono::milliseconds kGatherPauseForwarding{3};
constexpr std::size_t kGatherBelow = 512;
// The line's rate is judged over this long: more than kFastBytes in it is
// four times what 256000 baud carries.
constexpr std::chrono::milliseconds kRateWindow{20};
constexpr std::size_t kFastBytes = 2048;
// A slow line that nobody forwards or watches (a program coming in at 9600
// baud) is read once per period of the receiving editor's grid, at its
// lines: between them the bytes wait in the line discipline, and the
// reader and the main thread wake once per period instead of once or twice
// per piece the line brings. Only while a period brings no more than this,
// half the line discipline's own buffer, so the line is never held back.
constexpr std::size_t kRestBelow = 2048;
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
                } while (more && paused_);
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

std::chrono::milliseconds ReaderThread::GatherPause() const
{
    // With software handshaking the reader is the one to see a DC3 from the
    // peer, and every millisecond it looks later lets more of our output
    // past the stop.
    if (link_.softFlow)
        return std::chrono::milliseconds(0);
    return link_.forward ? kGatherPauseForwarding : kGatherPause;
}

bool ReaderThread::Gather()
{
    if (rested_ && link_.softFlow)
        link_.softFlow->endRest();
    const auto now = std::chrono::steady_clock::now();
    recentBytes_ += drained_;
    // What came during one pause shows a fast line at once; a rest is
    // longer and proves nothing.
    if (paused_ && !rested_ && drained_ >= kGatherBelow) {
        fast_ = true;
        recentStart_ = now;
        recentBytes_ = 0;
    }
    paused_ = false;
    rested_ = false;
    if (now - recentStart_ >= kRateWindow) {
        fast_ = recentBytes_ >
                kFastBytes * static_cast<std::size_t>((now - recentStart_) / kRateWindow);
        recentStart_ = now;
        recentBytes_ = 0;
    }
    JudgePeriod(now);
    const auto since = now - lastDrain_;
    lastDrain_ = now;
    if (MayRest())
        return Rest();
    const std::chrono::milliseconds pause = GatherPause();
    if (pause.count() == 0)
        return true;
    // A line whose pieces come further apart than two pauses would only
    // wake the reader once more per piece.
    const bool busy = since < 2 * pause;
    if (fast_ || !busy || drained_ == 0 || drained_ >= kGatherBelow)
        return true;
    paused_ = true;
    return PauseFor(pause);
}

void ReaderThread::JudgePeriod(std::chrono::steady_clock::time_point now)
{
    // Over a whole period at least: one drain's few bytes say little about
    // a fast line, whose pieces sometimes come late.
    periodBytes_ += drained_;
    const auto period = std::chrono::milliseconds(kReceiveShowGridMs);
    const auto judged = now - periodStart_;
    if (judged < period)
        return;
    slow_ =
        static_cast<double>(periodBytes_) * static_cast<double>(period.count()) <=
        static_cast<double>(kRestBelow) * std::chrono::duration<double, std::milli>(judged).count();
    periodStart_ = now;
    periodBytes_ = 0;
}

bool ReaderThread::MayRest() const
{
    // With software handshaking, only until the writer begins: from then on
    // every read may bring the peer's DC3.
    return slow_ && !link_.forward && !modemWatched_ && !fast_ && drained_ > 0 &&
           drained_ <= kRestBelow && (!link_.softFlow || !link_.softFlow->writing());
}

bool ReaderThread::Rest()
{
    if (link_.softFlow && !link_.softFlow->beginRest())
        return true;
    // What was posted is not held back for the rest as well.
    WakeReceiver();
    paused_ = true;
    rested_ = true;
    return PauseFor(std::chrono::milliseconds(msToNextGridLine(kReceiveShowGridMs)),
                    link_.softFlow ? &link_.softFlow->writingEvent() : nullptr);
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
    if (wakeHeld_ && WakeDue().count() == 0)
        WakeReceiver();
    return true;
}

std::chrono::milliseconds ReaderThread::WakeSpacing() const
{
    return link_.forward ? kWakeSpacingForwarding : kWakeSpacing;
}

std::chrono::milliseconds ReaderThread::WakeDue() const
{
    if (!wakeHeld_)
        return std::chrono::milliseconds(-1);
    if (link_.forward)
        return timeLeft(wakeAt_);
    return timeLeft(lastWake_ + WakeSpacing());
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
    if (!wakeHeld_)
        return;
    wakeHeld_ = false;
    lastWake_ = std::chrono::steady_clock::now();
    link_.window.wake();
}

bool ReaderThread::PostBatch()
{
    const auto now = std::chrono::steady_clock::now();
    if (now - lastWake_ >= WakeSpacing()) {
        // The first data after a quiet spell go at once.
        wakeHeld_ = false;
        lastWake_ = now;
        return link_.window.post(batch_);
    }
    if (link_.forward && !wakeHeld_) {
        wakeAt_ = nextGridLine(now, kWakeSpacingForwarding) - kWakeGridLead;
        if (wakeAt_ <= now)
            wakeAt_ += kWakeSpacingForwarding;
    }
    wakeHeld_ = true;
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
