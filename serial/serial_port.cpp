#include "serial/serial_port.h"

#include "devices/comm_device.h"
#include "devices/network_address.h"
#include "line/line_settings.h"
#include "os/event.h"
#include "serial/comm_link.h"
#include "serial/comm_trace.h"
#include "serial/read_tap.h"
#include "serial/reader_thread.h"
#include "serial/soft_flow.h"
#include "serial/write_inlet.h"
#include "serial/writer_thread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <new>
#include <system_error>
#include <thread>

// The settings file stores the ordinals of these tables; the line's
// defaults and the data bits it mends are named by ordinal there.
static_assert(LineSettings{}.baudOrdinal == static_cast<int>(BaudRateChoice::Baud9600));
static_assert(LineSettings{}.parityOrdinal == static_cast<int>(ParityChoice::None));
static_assert(LineSettings{}.dataBitsOrdinal == static_cast<int>(DataBitsChoice::Bits8));
static_assert(LineSettings{}.stopBitsOrdinal == static_cast<int>(StopBitsChoice::One));
static_assert(LineSettings::DataBits4 == static_cast<int>(DataBitsChoice::Bits4));
static_assert(LineSettings::DataBits8 == static_cast<int>(DataBitsChoice::Bits8));
static_assert(static_cast<int>(BaudRateChoice::Baud460800) == 16);

struct SerialPort::PreparedDevice {
    CommOpenResult opened;
    CommState state;
    // The device refused the rate asked for and took the rest.
    bool rateRefused = false;
};

namespace
{

constexpr auto kThreadExitWait = std::chrono::milliseconds(10000);

// The device keeps to its own 5 s for the server, but the settings'
// read-back that follows may take half a second beyond it; this guard is
// for a resolver that hangs past both, and says the time it really gave.
constexpr auto kNetworkOpenLimit = std::chrono::seconds(6);

// How often DeliveredBytes() asks the device what it still holds: often
// enough for a count that moves smoothly, rare enough to cost nothing.
constexpr auto kDeliveredLookInterval = std::chrono::milliseconds(50);

using PreparedDevice = SerialPort::PreparedDevice;

// A network port's opening waits for the server, up to 5 s (a name to look
// up, a connection, the telnet agreement), and its settings' read-back
// up to half a second more.
// That wait runs on a thread of its own while this thread's event loop
// goes on, so the windows keep painting, timers run and other ports keep
// delivering. User input waits until the opening is over: a click meanwhile
// could start or stop this very port while it is half open. A stop of the
// port meanwhile (`abandoned`), or the program quitting, ends the wait at
// once: the worker is left to finish on its own, as a late one is.
PreparedDevice RunKeepingWindowAlive(const std::function<PreparedDevice()> &job,
                                     const bool &abandoned)
{
    if (!QCoreApplication::instance())
        return job();
    struct Shared {
        std::atomic<bool> done{false};
        PreparedDevice result;
    };
    auto shared = std::make_shared<Shared>();
    std::thread worker([shared, job] {
        shared->result = job();
        shared->done.store(true, std::memory_order_release);
    });
    // The device keeps its own time limit; this one is for a name lookup
    // that hangs in the resolver beyond it. Such a worker is left to end
    // on its own, and what it opens late is closed with it.
    QElapsedTimer clock;
    clock.start();
    bool late = false;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (shared->done.load(std::memory_order_acquire) || abandoned) {
            loop.quit();
        } else if (clock.elapsed() > std::chrono::milliseconds(kNetworkOpenLimit).count()) {
            late = true;
            loop.quit();
        }
    });
    poll.start();
    if (!shared->done.load(std::memory_order_acquire))
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!late && !shared->done.load(std::memory_order_acquire)) {
        // Abandoned, or the loop was told to quit: the program ends or the
        // port was stopped, and nobody waits for the server any more.
        worker.detach();
        PreparedDevice abandonedOpen;
        abandonedOpen.opened.error = CommOpenError::CannotOpen;
        abandonedOpen.opened.errnum = ECANCELED;
        abandonedOpen.opened.reason = QStringLiteral("the opening was abandoned");
        return abandonedOpen;
    }
    if (late) {
        worker.detach();
        PreparedDevice timedOut;
        timedOut.opened.error = CommOpenError::CannotOpen;
        timedOut.opened.errnum = ETIMEDOUT;
        timedOut.opened.reason =
            QStringLiteral("timed out after %1 s").arg(kNetworkOpenLimit.count());
        return timedOut;
    }
    worker.join();
    return std::move(shared->result);
}

// Runs a start and tells `done` how it went, in the words a raised
// PortStartError gives the user.
void reportStart(const std::function<bool()> &start,
                 const std::function<void(bool started, const QString &why)> &done)
{
    bool started = false;
    QString why;
    try {
        started = start();
        if (!started)
            why = QStringLiteral("its threads could not start");
    } catch (const AppError &e) {
        why = e.detail().isEmpty() ? e.message() : e.message() + QStringLiteral(": ") + e.detail();
    }
    done(started, why);
}

} // namespace

std::uint32_t BaudRateValue(BaudRateChoice rate)
{
    return LineRates::rateOf(static_cast<int>(rate));
}

SerialPort::SerialPort(QObject *owner) : QObject(owner), tapSlot_(std::make_shared<ReadTapSlot>())
{
    // Every port starts with tracing off; an owner that wants a trace names
    // the file after creating its ports. The setting is the whole process's
    // and this clears it for every port, on purpose: the program never names
    // a trace file (docs/TRACING.md), so a trace can only be one a developer
    // switched on by hand, and a port made later (a relay's, the command
    // line's) must not write into a file left named by some earlier code.
    SetTraceFileName(QString());
    window_ = new NotificationWindow([this](Notification &n) { CommWndProc(n); }, this);
    inlet_ = std::make_shared<WriteInlet>();
    mailbox_->port = this;
}

void SerialPort::ForwardReceivedTo(SerialPort *target)
{
    forward_ = target ? target->inlet_ : nullptr;
}

SerialPort::~SerialPort()
{
    {
        std::lock_guard lock(mailbox_->mutex);
        mailbox_->port = nullptr;
    }
    *alive_ = false;
    StopComm();
    // The window goes with us (child object); posts after that fail safely.
}

std::function<SerialPort::PreparedDevice()> SerialPort::DeviceOpener() const
{
    // Change only what the properties say; everything else on the line
    // keeps the value the device reports. An ordinal outside its table
    // leaves the rate or the size as read; a parity or stop-bit code the
    // device does not know makes it refuse the block, which is ignored like
    // every result of setting the line up.
    const QString name = newComport_;
    const std::uint32_t baud = BaudRateValue(baudRate_);
    const auto dataBits = static_cast<std::uint8_t>(dataBits_);
    const auto parity = static_cast<std::uint8_t>(parity_);
    const auto stopBits = static_cast<std::uint8_t>(stopBits_);
    const bool handShaking = handShaking_;
    auto openAndSetUp = [=] {
        PreparedDevice prepared;
        prepared.opened = openCommDevice(name);
        CommDevice *device = prepared.opened.device.get();
        if (prepared.opened.error != CommOpenError::None || !device)
            return prepared;
        CommState &state = prepared.state;
        device->getCommState(state);
        if (baud)
            state.baudRate = baud;
        if (dataBits <= static_cast<std::uint8_t>(DataBitsChoice::Bits8))
            state.byteSize = static_cast<std::uint8_t>(dataBits + 4);
        state.parity = parity;
        state.stopBits = stopBits;
        if (handShaking) {
            state.outxCtsFlow = true;
            state.rtsControl = RTS_CONTROL_HANDSHAKE;
        }
        if (!device->setCommState(state) && baud) {
            // Refused whole: a rate the device cannot make is a message
            // of its own, since the user chose it; a block refused for
            // another field stays ignored, as it always was.
            CommState withoutRate = state;
            CommState before;
            if (device->getCommState(before)) {
                withoutRate.baudRate = before.baudRate;
                prepared.rateRefused =
                    withoutRate.baudRate != baud && device->setCommState(withoutRate);
            }
        }
        return prepared;
    };
    return openAndSetUp;
}

bool SerialPort::StartComm()
{
    if (device_ || opening_)
        throw PortStartError(QStringLiteral("Already have a comm file open"));
    const std::function<PreparedDevice()> openAndSetUp = DeviceOpener();
    PreparedDevice prepared;
    if (isNetworkAddress(newComport_)) {
        opening_ = true;
        struct Done {
            bool &flag;
            ~Done() { flag = false; }
        } done{opening_};
        abandonOpening_ = false;
        prepared = RunKeepingWindowAlive(openAndSetUp, abandonOpening_);
    } else {
        prepared = openAndSetUp();
    }
    return StartOnDevice(prepared);
}

void SerialPort::StartCommLater(const std::function<void(bool started, const QString &why)> &done)
{
    if (!isNetworkAddress(newComport_) || device_ || opening_) {
        reportStart([this] { return StartComm(); }, done);
        return;
    }
    // The wait for the server runs on a thread of its own, and nothing on
    // this one waits for it: its result comes back through the event loop.
    // A stop or a new opening meanwhile makes it stale (`laterOpening_`),
    // and a stale one is closed unused, as is one that comes after the
    // limit.
    const std::uint64_t opening = ++laterOpening_;
    opening_ = true;
    openingLater_ = true;
    auto result = std::make_shared<PreparedDevice>();
    auto finish = [this, opening, result, done](bool timedOut) {
        if (opening != laterOpening_ || !openingLater_)
            return;
        opening_ = false;
        openingLater_ = false;
        ++laterOpening_;
        if (timedOut) {
            done(false, QStringLiteral("Error opening com port: timed out after %1 s")
                            .arg(kNetworkOpenLimit.count()));
            return;
        }
        reportStart([this, result] { return StartOnDevice(*result); }, done);
    };
    QTimer::singleShot(kNetworkOpenLimit, this, [finish] { finish(true); });
    try {
        std::thread([job = DeviceOpener(), result, finish, mailbox = mailbox_] {
            *result = job();
            // Queued to the port under the mailbox's lock, which the port's
            // destructor takes too: a port that is gone gets nothing, and
            // one that goes after the post drops the post with itself.
            std::lock_guard lock(mailbox->mutex);
            if (mailbox->port)
                QMetaObject::invokeMethod(
                    mailbox->port, [finish] { finish(false); }, Qt::QueuedConnection);
        }).detach();
    } catch (const std::system_error &) {
        opening_ = false;
        openingLater_ = false;
        ++laterOpening_;
        done(false, QStringLiteral("Error opening com port: no thread for the opening"));
    }
}

bool SerialPort::StartOnDevice(PreparedDevice &prepared)
{
    const QString name = newComport_;
    const std::uint32_t baud = BaudRateValue(baudRate_);
    CommOpenResult &opened = prepared.opened;
    if (opened.error == CommOpenError::NotACommDevice)
        throw PortStartError(QStringLiteral("File handle is not a comm handle. "));
    if (opened.error != CommOpenError::None || !opened.device) {
        throw PortStartError(QStringLiteral("Error opening com port"),
                             opened.reason.isEmpty() ? describeOpenError(opened.errnum)
                                                     : opened.reason);
    }
    if (prepared.rateRefused)
        throw PortStartError(QStringLiteral("%1 does not take %2 baud").arg(name).arg(baud));
    device_ = std::move(opened.device);
    const CommState state = prepared.state;

    auto exitEvent = std::make_shared<Event>();
    if (!exitEvent->valid()) {
        TraceError(exitEvent->error(), QStringLiteral("Cannot create an event: "));
        device_.reset();
        return false;
    }
    // The writer paces itself by what the line really has, which the device
    // may have set differently from what was asked.
    std::shared_ptr<SoftFlow> softFlow;
    if (softHandShaking_) {
        CommState actual = state;
        device_->getCommState(actual);
        softFlow = std::make_shared<SoftFlow>(SoftFlow::lineRate(actual));
        if (!softFlow->valid()) {
            TraceError(softFlow->error(), QStringLiteral("Cannot create an event: "));
            device_.reset();
            return false;
        }
        if (waitForXon_)
            softFlow->startHeld();
    }
    exitEvent_ = std::move(exitEvent);
    ++session_;
    handed_ = 0;
    delivered_ = 0;
    lastLook_ = {};

    loss_ = std::make_shared<LossNote>();
    CommLink link{device_,  exitEvent_, window_->poster(), std::move(softFlow),
                  session_, forward_,   tapSlot_,          loss_};
    link.readRestMs = readRestMs_;
    // Told before the reader runs, so nothing it reads comes before it.
    if (const auto tap = tapSlot_->get())
        tap->portEvent(PortEvent::Opened);
    // A thread that cannot be created leaves the port open, degraded (no
    // reader, or no writer), rather than closing it here: the raise tells
    // the user why, and every owner's next step with the port is StopComm
    // (a retry, the next opening, the window closing), which then ends what
    // did start and releases the line. Writes meanwhile are refused.
    try {
        readThread_ = std::make_unique<ReaderThread>(link);
        readThread_->Start();
    } catch (const std::system_error &e) {
        readThread_.reset();
        TraceError(e.code().value(), QStringLiteral("Unable to create Read thread: "));
        throw PortStartError(QStringLiteral("Unable to create Read thread"));
    } catch (const std::bad_alloc &) {
        readThread_.reset();
        TraceError(ENOMEM, QStringLiteral("Unable to create Read thread: "));
        throw PortStartError(QStringLiteral("Unable to create Read thread"));
    }

    try {
        writer_ = std::make_shared<WriterShared>();
        if (!writer_->queue.valid())
            throw std::system_error(EMFILE, std::generic_category());
        // A relay's other reader may write to the line itself while our
        // writer is idle, unless the handshake paces every write.
        if (!link.softFlow)
            writer_->device = device_.get();
        writeThread_ = std::make_unique<WriterThread>(link, writer_);
        writeThread_->Start();
        inlet_->attach(writer_);
    } catch (const std::system_error &e) {
        writeThread_.reset();
        writer_.reset();
        TraceError(e.code().value(), QStringLiteral("Unable to create Write thread: "));
        throw PortStartError(QStringLiteral("Unable to create Write thread"));
    } catch (const std::bad_alloc &) {
        writeThread_.reset();
        writer_.reset();
        TraceError(ENOMEM, QStringLiteral("Unable to create Write thread: "));
        throw PortStartError(QStringLiteral("Unable to create Write thread"));
    }
    return true;
}

void SerialPort::StopComm()
{
    if (opening_) {
        abandonOpening_ = true;
        // An opening in the background is stale from now on.
        if (openingLater_) {
            openingLater_ = false;
            opening_ = false;
            ++laterOpening_;
        }
    }
    if (!device_)
        return;
    TraceLine(QStringLiteral("Stopping the port"));
    // The last look, while the device still holds what has not left: the
    // threads purge its queue as they end.
    LookAtDelivered();
    CloseReadThread();
    CloseWriteThread();
    exitEvent_.reset();
    device_.reset();
    if (const auto tap = tapSlot_->get())
        tap->portEvent(PortEvent::Closed);
}

void SerialPort::FinishComm()
{
    if (device_)
        device_->keepOutput();
    StopComm();
}

void SerialPort::SetReadTap(std::shared_ptr<ReadTap> tap)
{
    if (tap && device_)
        tap->portEvent(PortEvent::Open);
    tapSlot_->set(std::move(tap));
}

void SerialPort::CloseReadThread()
{
    if (!readThread_)
        return;
    TraceLine(QStringLiteral("Stopping the reader thread"));
    exitEvent_->set();
    device_->purgeInput();
    if (!readThread_->WaitFor(kThreadExitWait))
        TraceLine(QStringLiteral("Reader thread has not ended in time; still waiting"));
    readThread_.reset(); // waits until the thread has ended
}

void SerialPort::CloseWriteThread()
{
    if (!writeThread_)
        return;
    TraceLine(QStringLiteral("Stopping the writer thread"));
    // Nothing comes in from other readers any more; what they queued goes
    // with the rest.
    inlet_->detach();
    exitEvent_->set();
    device_->purgeOutput();
    if (!writeThread_->WaitFor(kThreadExitWait))
        TraceLine(QStringLiteral("Writer thread has not ended in time; still waiting"));
    writeThread_.reset();
    writer_.reset();
}

bool SerialPort::WriteCommData(const void *Buffer, std::uint16_t Length)
{
    if (!writeThread_) {
        TraceLine(QStringLiteral("No writer thread"));
        return false;
    }
    // Once the writer has ended nothing will ever take the block.
    if (writeThread_->Ended())
        return false;
    CommBlock block;
    try {
        block = CommBlock(Buffer, Length);
    } catch (const std::bad_alloc &) {
        return false;
    }
    if (writer_->enqueue(std::move(block), Length) < 0)
        return false;
    handed_ += Length;
    return true;
}

bool SerialPort::WriterEnded() const
{
    return !writeThread_ || writeThread_->Ended();
}

std::int64_t SerialPort::PendingReceiveBlocks() const
{
    return window_ ? static_cast<std::int64_t>(window_->backlog()) : 0;
}

std::int64_t SerialPort::PendingWriteBytes() const
{
    if (!writer_)
        return 0;
    return std::max<std::int64_t>(0, writer_->pendingBytes.load(std::memory_order_acquire));
}

void SerialPort::NotifyWrittenDownTo(std::int64_t mark)
{
    if (!writer_ || mark < 0)
        return;
    writer_->writtenMark.store(mark);
    if (writer_->takeWrittenMark()) {
        Notification n;
        n.message = kNoticeWritten;
        n.source = session_;
        window_->poster().post(std::move(n));
    }
}

std::int64_t SerialPort::PeakForwardedBytes() const
{
    return inlet_->peakInFlight();
}

bool SerialPort::SendBreak(int ms)
{
    if (!device_ || ms <= 0)
        return false;
    TraceLine(QStringLiteral("Sending a break"));
    return device_->sendBreak(std::chrono::milliseconds(ms));
}

QString SerialPort::LossReason() const
{
    return loss_ ? loss_->reason() : QString();
}

std::int64_t SerialPort::UnsentBytes() const
{
    const std::int64_t pending = PendingWriteBytes();
    if (!device_)
        return pending;
    return pending + static_cast<std::int64_t>(device_->outputQueued());
}

std::int64_t SerialPort::DeliveredBytes()
{
    if (std::chrono::steady_clock::now() - lastLook_ >= kDeliveredLookInterval)
        LookAtDelivered();
    return delivered_;
}

void SerialPort::LookAtDelivered()
{
    if (!device_ || !writer_)
        return;
    lastLook_ = std::chrono::steady_clock::now();
    // Written first, then what the device holds: a write in between is
    // then counted as held, never as gone.
    const std::int64_t written = writer_->written.load(std::memory_order_acquire);
    if (written <= delivered_)
        return; // nothing on its way: no need to ask
    std::size_t held = 0;
    if (!device_->outputPending(held))
        return;
    delivered_ = std::max(delivered_, written - static_cast<std::int64_t>(held));
}

void SerialPort::CommWndProc(Notification &message)
{
    switch (message.message) {
    case kNoticeReceiveData:
        DoReceiveData(message.block.data(), static_cast<std::uint16_t>(message.count & 0xFFFF));
        break; // the block is freed with the message
    case kNoticeReceiveBytes:
        DoReceiveBytes(std::move(message.block));
        break;
    case kNoticeWritten:
        if (message.source == session_ && OnWritten)
            OnWritten(this);
        break;
    case kNoticeRequestHangup:
        // A request from the threads of an earlier opening must not close
        // the port opened since.
        if (message.source == session_)
            DoRequestHangup();
        break;
    default:
        break;
    }
}

void SerialPort::DoReceiveData(const void *Buffer, std::uint16_t BufferLength)
{
    if (OnReceiveData)
        OnReceiveData(Buffer, BufferLength);
}

void SerialPort::DoReceiveBytes(CommBlock &&bytes)
{
    if (OnReceiveBytes) {
        OnReceiveBytes(bytes.data(), bytes.size());
        return;
    }
    // One call per byte. A handler that runs an event loop of its own gets
    // here again with a later read: the rest of the current one goes first.
    const std::shared_ptr<bool> alive = alive_;
    auto rest = [&] {
        while (runPos_ < run_.size()) {
            std::uint8_t b[2] = {run_.data()[runPos_++], 0};
            DoReceiveData(b, 1);
            if (!*alive)
                return false;
        }
        return true;
    };
    if (!rest())
        return;
    run_ = std::move(bytes);
    runPos_ = 0;
    rest();
}

void SerialPort::DoRequestHangup()
{
    if (OnRequestHangup)
        OnRequestHangup(this);
}

#include "moc_serial_port.cpp"

void SerialPort::setLine(const LineSettings &line)
{
    setBaudRateOrdinal(line.baudOrdinal);
    setParityOrdinal(line.parityOrdinal);
    setDataBitsOrdinal(line.dataBitsOrdinal);
    setStopBitsOrdinal(line.stopBitsOrdinal);
    setHandShaking(line.rtsCts);
    setSoftHandShaking(line.xonXoff);
}
