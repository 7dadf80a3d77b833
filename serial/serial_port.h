#pragma once
// The serial port component. One object stands for one RS-232 port: its
// owner sets the line parameters, starts it, hands it data to send, and gets
// every received byte through OnReceiveData on the main thread. A reader and
// a writer thread do the work on the line; the main thread never waits on
// the line itself.
#include "os/app_error.h"
#include "os/notification_window.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class ReaderThread;
class WriterThread;
class WriteInlet;
struct WriterShared;
class CommDevice;
class Event;
class ReadTap;
class ReadTapSlot;
class LossNote;
struct LineSettings;

// Callers set these from list positions; the ordinals are the interface.
enum class BaudRateChoice : std::uint8_t {
    Baud110,
    Baud300,
    Baud600,
    Baud1200,
    Baud2400,
    Baud4800,
    Baud9600,
    Baud14400,
    Baud19200,
    Baud38400,
    Baud56000,
    Baud128000,
    Baud256000,
    // Numbered after the design's list, so a stored ordinal keeps its rate.
    Baud57600,
    Baud115200,
    Baud230400,
    Baud460800
};
enum class ParityChoice : std::uint8_t { None, Odd, Even, Mark, Space };
enum class DataBitsChoice : std::uint8_t { Bits4, Bits5, Bits6, Bits7, Bits8 };
enum class StopBitsChoice : std::uint8_t { One, OneAndHalf, Two };

// The rate of a BaudRateChoice ordinal; 0 for an ordinal outside the table.
std::uint32_t BaudRateValue(BaudRateChoice rate);

// Buffer points at BufferLength received bytes followed by one 0 byte; it is
// valid only during the call.
using ReceiveDataHandler = std::function<void(const void *Buffer, std::uint16_t BufferLength)>;
using NotifyHandler = std::function<void(QObject *Sender)>;
// `Count` bytes, each a received block of its own; valid only during the call.
using ReceiveBytesHandler = std::function<void(const std::uint8_t *Bytes, std::size_t Count)>;

// Raised only by StartComm. The message is the driver's fixed text; the
// detail, when there is one, the system's reason.
class PortStartError : public AppError
{
public:
    using AppError::AppError;
};

class SerialPort : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString NewComport READ NewComport WRITE setNewComport)
    Q_PROPERTY(bool HandShaking READ HandShaking WRITE setHandShaking)
    Q_PROPERTY(bool SoftHandShaking READ SoftHandShaking WRITE setSoftHandShaking)
    Q_PROPERTY(int BaudRate READ baudRateOrdinal WRITE setBaudRateOrdinal)
    Q_PROPERTY(int Parity READ parityOrdinal WRITE setParityOrdinal)
    Q_PROPERTY(int DataBits READ dataBitsOrdinal WRITE setDataBitsOrdinal)
    Q_PROPERTY(int StopBits READ stopBitsOrdinal WRITE setStopBitsOrdinal)

public:
    explicit SerialPort(QObject *owner = nullptr);
    // A port still open is stopped first, so no thread outlives it.
    ~SerialPort() override;

    // Opens NewComport, sets the line up and starts both threads. A network
    // port (rfc2217://, tcp://) may take up to 6 s to answer (5 s for the
    // server, then its settings' read-back); meanwhile the
    // event loop runs without user input. True when
    // both run; false when the exit event cannot be created (the port is then
    // closed). Raises PortStartError for everything else.
    bool StartComm();
    // The same for an owner that serves several ports at once (a DNC
    // server): a network port's wait for its server holds nothing here,
    // and `done` comes from the event loop once the port is open or not
    // (with the words StartComm would raise). Any other port opens at once
    // and `done` is called before this returns. A stop meanwhile gives the
    // opening up, and `done` is not called.
    void StartCommLater(const std::function<void(bool started, const QString &why)> &done);
    // A device opened and set up, not yet started (serial_port.cpp).
    struct PreparedDevice;
    // Stops both threads and closes the port; nothing when not open. What
    // the device still holds is discarded: a stop means stop. Called while
    // a network port's StartComm waits for its server (from an event it
    // runs), it ends that wait: StartComm then raises PortStartError.
    void StopComm();
    // Stops the port as StopComm does, but what the device has already
    // taken still goes on the line. What is queued to the writer is still
    // dropped, so a sender first waits for UnsentBytes() to reach 0.
    void FinishComm();
    // Copies Length bytes and queues them to the writer. False when there is
    // no writer, or it has ended (a failed write ended it); callers may reuse
    // Buffer at once. Blocks go out in the order they were queued.
    bool WriteCommData(const void *Buffer, std::uint16_t Length);

    bool IsOpen() const { return device_ != nullptr; }
    // Sends a break of `ms` milliseconds (see CommDevice::sendBreak); waits
    // meanwhile. False when the port is not open or its device cannot send
    // one.
    bool SendBreak(int ms);
    // From the next StartComm on, everything received (data and line error
    // descriptions) is also written to `target` by the reader thread the
    // moment it is read, before OnReceiveData sees it: a relay that forwards
    // without a hop through the main thread. Dropped while `target` is not
    // open. Null: no forwarding. Main thread.
    void ForwardReceivedTo(SerialPort *target);
    // The writer has ended (a failed write ends it, and it drops what was
    // still queued), or there is none: nothing handed over reaches the line.
    bool WriterEnded() const;
    // Bytes queued by WriteCommData that have not reached the device yet. A
    // sender keeps this under its own limit so memory stays bounded and the
    // window stays responsive.
    std::int64_t PendingWriteBytes() const;
    // The most bytes a relay reader has had in flight to this port's writer
    // (forwarded, not yet written) since the port last opened; the reader
    // keeps it within kForwardLimit.
    std::int64_t PeakForwardedBytes() const;
    // Bytes handed over that are not on the line yet: PendingWriteBytes()
    // and what the device itself still holds (a tty's output queue). A
    // sender that wants its last bytes on the line waits for 0 before it
    // stops the port, since stopping drops both. The device is asked from
    // the calling thread; both kinds answer from the kernel.
    std::int64_t UnsentBytes() const;
    // OnWritten is called once, on the main thread, when PendingWriteBytes()
    // is at `mark` or below: at once (from the event loop, never from inside
    // this call) when it is already, else when the writer gets there. A
    // later call replaces the mark; a stop forgets it. A sender that keeps
    // the writer's queue under a limit hands it more when told, instead of
    // looking at the count on a timer.
    void NotifyWrittenDownTo(std::int64_t mark);
    // Bytes handed to WriteCommData in the current (or last) opening.
    std::int64_t HandedBytes() const { return handed_; }
    // Bytes of the current (or last) opening that have left the port: what
    // the writer put into the device less what the device still holds (a
    // tty's output queue, a network port's unacknowledged bytes). Never
    // more than what has left, never going back: where the device can no
    // longer tell (gone), it stays at what was known. The device is asked
    // at most every 50 ms, and only while bytes are on their way; after a
    // stop it keeps the count the stop found, before the device's queue
    // was thrown away. Bytes a relay reader writes to the line itself
    // (WriteInlet) are not counted: a port a send uses relays nothing.
    // Main thread.
    std::int64_t DeliveredBytes();
    // Why the threads of the last opening gave up, in words for the detail
    // line of a message ("the device is gone (Input/output error)"); empty
    // while they run or when they were stopped on purpose. Kept after a
    // stop until the next StartComm.
    QString LossReason() const;
    // Received blocks (bytes, one block each) posted to the main thread and
    // not yet handed to OnReceiveData: how far the main thread lags behind
    // the line.
    std::int64_t PendingReceiveBlocks() const;

    // Published properties: plain stored values that StartComm reads.
    QString NewComport() const { return newComport_; }
    void setNewComport(const QString &v) { newComport_ = v; }
    BaudRateChoice BaudRate() const { return baudRate_; }
    void setBaudRate(BaudRateChoice v) { baudRate_ = v; }
    ParityChoice Parity() const { return parity_; }
    void setParity(ParityChoice v) { parity_ = v; }
    DataBitsChoice DataBits() const { return dataBits_; }
    void setDataBits(DataBitsChoice v) { dataBits_ = v; }
    StopBitsChoice StopBits() const { return stopBits_; }
    void setStopBits(StopBitsChoice v) { stopBits_ = v; }
    bool HandShaking() const { return handShaking_; }
    void setHandShaking(bool v) { handShaking_ = v; }
    // XON/XOFF honoured by the port itself: a DC3 from the peer holds the
    // writer within a few bytes, a DC1 lets it go on. DC1 and DC3 still
    // reach OnReceiveData. Off, they are data like any other byte.
    bool SoftHandShaking() const { return softHandShaking_; }
    void setSoftHandShaking(bool v) { softHandShaking_ = v; }
    // With software handshaking on, each opening starts held, as after a
    // DC3: nothing goes out until the peer's first DC1. Without it, the
    // setting has no effect.
    bool WaitForXon() const { return waitForXon_; }
    void setWaitForXon(bool v) { waitForXon_ = v; }

    // How long the reader of a slow line that nothing relays or watches
    // rests between reads, from its next rest on (also while open); zero
    // (the default): until the receive grid's next line, where the editor
    // shows them. An owner that answers what comes (a DNC server) rests
    // shorter, so the end of a request is seen within this time.
    void SetReadRest(std::chrono::milliseconds rest)
    {
        readRestMs_->store(static_cast<int>(rest.count()), std::memory_order_relaxed);
    }

    // The properties by list position (an empty selection, -1, is stored as
    // 255, as a one-byte ordinal would hold it).
    int baudRateOrdinal() const { return static_cast<int>(baudRate_); }
    void setBaudRateOrdinal(int v)
    {
        baudRate_ = static_cast<BaudRateChoice>(static_cast<std::uint8_t>(v));
    }
    int parityOrdinal() const { return static_cast<int>(parity_); }
    void setParityOrdinal(int v)
    {
        parity_ = static_cast<ParityChoice>(static_cast<std::uint8_t>(v));
    }
    int dataBitsOrdinal() const { return static_cast<int>(dataBits_); }
    void setDataBitsOrdinal(int v)
    {
        dataBits_ = static_cast<DataBitsChoice>(static_cast<std::uint8_t>(v));
    }
    int stopBitsOrdinal() const { return static_cast<int>(stopBits_); }
    void setStopBitsOrdinal(int v)
    {
        stopBits_ = static_cast<StopBitsChoice>(static_cast<std::uint8_t>(v));
    }

    // Rate, parity, data bits, stop bits and both handshakes from `line`;
    // the port name is the caller's, since a line names its port by list
    // position.
    void setLine(const LineSettings &line);

    // Called on the main thread for every received block.
    ReceiveDataHandler OnReceiveData;
    // When set, takes the place of OnReceiveData for the bytes of one read
    // from the line: each of them a received block of its own, handed over
    // together, in order. A receiver that treats every byte as a block saves
    // a call per byte. It may be entered again from an event loop that it
    // runs, with the bytes that came after.
    ReceiveBytesHandler OnReceiveBytes;
    // Called on the main thread, with this port as Sender, for each hang-up
    // request a thread of the current opening posts; that thread has ended.
    NotifyHandler OnRequestHangup;
    // Called on the main thread, with this port as Sender, for the mark of
    // NotifyWrittenDownTo.
    NotifyHandler OnWritten;

    // A listener on everything the reader takes from the line, from its
    // next read on, across stops and starts; null takes it away. Told at
    // once when the port is open, then of every opening, loss and closing.
    void SetReadTap(std::shared_ptr<ReadTap> tap);

    // The two halves of StopComm.
    void CloseReadThread();
    void CloseWriteThread();

protected:
    // The notification window's handler (main thread).
    void CommWndProc(Notification &message);
    void DoReceiveData(const void *Buffer, std::uint16_t BufferLength);
    void DoReceiveBytes(CommBlock &&bytes);
    void DoRequestHangup();

private:
    // What opens and sets the device up (on another thread for a network
    // port), and the start of the threads on what it opened.
    std::function<PreparedDevice()> DeviceOpener() const;
    bool StartOnDevice(PreparedDevice &prepared);
    std::unique_ptr<ReaderThread> readThread_;
    std::unique_ptr<WriterThread> writeThread_;
    std::shared_ptr<CommDevice> device_;
    std::shared_ptr<Event> exitEvent_;
    std::shared_ptr<WriterShared> writer_;
    // How other ports' readers reach our writer, and the one we forward to.
    std::shared_ptr<WriteInlet> inlet_;
    std::shared_ptr<WriteInlet> forward_;
    NotificationWindow *window_ = nullptr;
    BaudRateChoice baudRate_ = BaudRateChoice::Baud110;
    ParityChoice parity_ = ParityChoice::None;
    StopBitsChoice stopBits_ = StopBitsChoice::One;
    DataBitsChoice dataBits_ = DataBitsChoice::Bits4;
    QString newComport_ = QStringLiteral("COM1");
    bool handShaking_ = false;
    bool softHandShaking_ = false;
    bool waitForXon_ = false;
    std::shared_ptr<std::atomic<int>> readRestMs_ = std::make_shared<std::atomic<int>>(0);
    // A network port's opening is under way (events run meanwhile), and
    // a StopComm meanwhile has given it up.
    bool opening_ = false;
    bool abandonOpening_ = false;
    // An opening by StartCommLater is under way; its number, so a result
    // that comes after a stop or the limit is known as stale.
    bool openingLater_ = false;
    std::uint64_t laterOpening_ = 0;
    // Where an opening's thread hands its result back: this port while it
    // lives.
    struct OpeningMailbox {
        std::mutex mutex;
        SerialPort *port = nullptr;
    };
    std::shared_ptr<OpeningMailbox> mailbox_ = std::make_shared<OpeningMailbox>();
    std::shared_ptr<ReadTapSlot> tapSlot_;
    std::shared_ptr<LossNote> loss_;
    // Counts openings; a hang-up request of an earlier opening is stale.
    std::uint32_t session_ = 0;
    // The bytes of a read being handed out one block at a time, and how far:
    // a handler that runs an event loop gets the next read only after the
    // rest of this one, so the order holds.
    CommBlock run_;
    std::size_t runPos_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // DeliveredBytes(): what this opening handed over and what has left.
    void LookAtDelivered();
    std::int64_t handed_ = 0;
    std::int64_t delivered_ = 0;
    std::chrono::steady_clock::time_point lastLook_{};
};
