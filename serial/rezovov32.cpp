#include "serial/rezovov32.h"

#include "devices/comm_device.h"
#include "os/event.h"
#include "serial/comm_link.h"
#include "serial/comm_trace.h"
#include "serial/read_thread.h"
#include "serial/soft_flow.h"
#include "serial/write_stage.h"
#include "serial/write_thread.h"

#include <cerrno>
#include <chrono>
#include <new>
#include <system_error>

namespace
{

constexpr std::uint32_t kBaudRates[] = {110,   300,   600,   1200,  2400,   4800,  9600,
                                        14400, 19200, 38400, 56000, 128000, 256000};

constexpr auto kThreadExitWait = std::chrono::milliseconds(10000);

} // namespace

std::uint32_t BaudRateValue(TBaudRate rate)
{
    const auto i = static_cast<std::size_t>(rate);
    return i < std::size(kBaudRates) ? kBaudRates[i] : 0;
}

TREZOvov32::TREZOvov32(QObject *owner) : QObject(owner)
{
    // Every port starts with tracing off; an owner that wants a trace names
    // the file after creating its ports.
    SetTraceFileName(QString());
    window_ = new NotificationWindow([this](Notification &n) { CommWndProc(n); }, this);
}

TREZOvov32::~TREZOvov32()
{
    StopComm();
    // The window goes with us (child object); posts after that fail safely.
}

bool TREZOvov32::StartComm()
{
    if (device_)
        throw ECommsError(QStringLiteral("Already have a comm file open"));

    CommOpenResult opened = openCommDevice(newComport_);
    if (opened.error == CommOpenError::NotACommDevice)
        throw ECommsError(QStringLiteral("File handle is not a comm handle. "));
    if (opened.error != CommOpenError::None || !opened.device)
        throw ECommsError(QStringLiteral("Error opening com port"),
                          describeOpenError(opened.errnum));
    device_ = std::move(opened.device);

    // Change only what the properties say; everything else on the line
    // keeps the value the device reports. An ordinal outside its table
    // leaves the rate or the size as read; a parity or stop-bit code the
    // device does not know makes it refuse the block, which is ignored like
    // every result of setting the line up.
    CommState state;
    device_->getCommState(state);
    if (const std::uint32_t baud = BaudRateValue(baudRate_))
        state.baudRate = baud;
    if (static_cast<std::uint8_t>(dataBits_) <= static_cast<std::uint8_t>(TDataBits::_8))
        state.byteSize = static_cast<std::uint8_t>(static_cast<std::uint8_t>(dataBits_) + 4);
    state.parity = static_cast<std::uint8_t>(parity_);
    state.stopBits = static_cast<std::uint8_t>(stopBits_);
    if (handShaking_) {
        state.outxCtsFlow = true;
        state.rtsControl = RTS_CONTROL_HANDSHAKE;
    }
    device_->setCommState(state);

    auto exitEvent = std::make_shared<Event>();
    if (!exitEvent->valid()) {
        TraceError(errno, QStringLiteral("Unable to CreateEvent: "));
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
            TraceError(errno, QStringLiteral("Unable to CreateEvent: "));
            device_.reset();
            return false;
        }
    }
    exitEvent_ = std::move(exitEvent);
    ++session_;

    CommLink link{device_, exitEvent_, window_->poster(), std::move(softFlow), session_};
    try {
        readThread_ = std::make_unique<TReadThread>(link);
        readThread_->Start();
    } catch (const std::system_error &e) {
        readThread_.reset();
        TraceError(e.code().value(), QStringLiteral("Unable to create Read thread"));
        throw ECommsError(QStringLiteral("Unable to create Read thread"));
    } catch (const std::bad_alloc &) {
        readThread_.reset();
        TraceError(ENOMEM, QStringLiteral("Unable to create Read thread"));
        throw ECommsError(QStringLiteral("Unable to create Read thread"));
    }

    try {
        writer_ = std::make_shared<WriterShared>();
        if (!writer_->queue.valid())
            throw std::system_error(EMFILE, std::generic_category());
        stage_ = std::make_shared<WriteStage>(writer_);
        writeThread_ = std::make_unique<TWriteThread>(link, writer_);
        writeThread_->Start();
    } catch (const std::system_error &e) {
        writeThread_.reset();
        stage_.reset();
        writer_.reset();
        TraceError(e.code().value(), QStringLiteral("Unable to create Write thread"));
        throw ECommsError(QStringLiteral("Unable to create Write thread"));
    } catch (const std::bad_alloc &) {
        writeThread_.reset();
        stage_.reset();
        writer_.reset();
        TraceError(ENOMEM, QStringLiteral("Unable to create Write thread"));
        throw ECommsError(QStringLiteral("Unable to create Write thread"));
    }
    return true;
}

void TREZOvov32::StopComm()
{
    if (!device_)
        return;
    TraceLine(QStringLiteral("Stopping the Comm"));
    CloseReadThread();
    CloseWriteThread();
    exitEvent_.reset();
    device_.reset();
}

void TREZOvov32::CloseReadThread()
{
    if (!readThread_)
        return;
    TraceLine(QStringLiteral("Closing Read Thread "));
    exitEvent_->set();
    device_->purgeInput();
    if (!readThread_->WaitFor(kThreadExitWait))
        TraceLine(QStringLiteral("Read thread not exiting.  Terminating it."));
    readThread_.reset(); // waits until the thread has ended
}

void TREZOvov32::CloseWriteThread()
{
    if (!writeThread_)
        return;
    TraceLine(QStringLiteral("Closing Write Thread"));
    exitEvent_->set();
    device_->purgeOutput();
    if (!writeThread_->WaitFor(kThreadExitWait))
        TraceLine(QStringLiteral("Write thread not exiting.  Terminating it."));
    writeThread_.reset();
    // What was gathered and not yet queued goes with the rest.
    stage_.reset();
    writer_.reset();
}

bool TREZOvov32::WriteCommData(const void *Buffer, std::uint16_t Length)
{
    if (!writeThread_) {
        TraceLine(QStringLiteral("Write thread not created"));
        return false;
    }
    // Once the writer has ended nothing will ever take the block.
    if (writeThread_->Ended())
        return false;
    // Relaying a run of received bytes: gathered, and queued once per
    // stretch of the run.
    if (WriteStage::gathers(Length))
        return stage_->add(Buffer, Length);
    if (stage_->size() > 0 && !stage_->queueGathered())
        return false;
    CommBlock block;
    try {
        block = CommBlock(Buffer, Length);
    } catch (const std::bad_alloc &) {
        return false;
    }
    return QueueWriteBlock(writer_, std::move(block), Length, /*wakeLater=*/true);
}

bool TREZOvov32::WriterEnded() const
{
    return !writeThread_ || writeThread_->Ended();
}

std::int64_t TREZOvov32::PendingReceiveBlocks() const
{
    return window_ ? static_cast<std::int64_t>(window_->backlog()) : 0;
}

std::int64_t TREZOvov32::PendingWriteBytes() const
{
    if (!writer_)
        return 0;
    return std::max<std::int64_t>(0, writer_->pendingBytes.load(std::memory_order_acquire)) +
           static_cast<std::int64_t>(stage_->size());
}

void TREZOvov32::CommWndProc(Notification &message)
{
    switch (message.message) {
    case WM_COMM_RECEIVE_DATA:
        DoReceiveData(message.block.data(), static_cast<std::uint16_t>(message.wParam & 0xFFFF));
        break; // the block is freed with the message
    case WM_COMM_REQUEST_HANGUP:
        // A request from the threads of an earlier opening must not close
        // the port opened since.
        if (message.source == session_)
            DoRequestHangup();
        break;
    default:
        break;
    }
}

void TREZOvov32::DoReceiveData(const void *Buffer, std::uint16_t BufferLength)
{
    if (OnReceiveData)
        OnReceiveData(Buffer, BufferLength);
}

void TREZOvov32::DoRequestHangup()
{
    if (OnRequestHangup)
        OnRequestHangup(this);
}

#include "moc_rezovov32.cpp"
