#pragma once
// The serial device behind an open port. Three implementations: the tty
// (PosixCommDevice), a port of a serial device server reached over TCP
// (NetworkCommDevice) and a scripted one for tests (SimulatedCommDevice);
// so nothing here speaks termios.
//
// Every device is non-blocking: the reader and writer threads wait with
// waitAny on the device's wait items and the port's exit event, and act on
// the CommStatus of each call (docs/ARCHITECTURE.md lists how these stand
// for the results of the Windows calls the port was designed around).
//
// Threading: read(), lineErrorPending(), takeLineErrors() and inputWait()
// belong to the reader thread; write() and outputWait() to the writer
// thread; the rest to whoever owns the port (main thread) before the threads
// start or after they ended, except purgeInput()/purgeOutput(),
// outputQueued() and outputPending(), which any thread may call.
#include "os/event.h"

#include <QString>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

enum class CommStatus { Ok, WouldBlock, Gone, Failed };

struct CommResult {
    CommStatus status = CommStatus::Ok;
    std::size_t count = 0;
    int error = 0; // errno for Gone and Failed
};

// Line error bits, as the error word of a Windows comm device has them.
inline constexpr std::uint32_t CE_RXOVER = 0x0001;
inline constexpr std::uint32_t CE_OVERRUN = 0x0002;
inline constexpr std::uint32_t CE_RXPARITY = 0x0004;
inline constexpr std::uint32_t CE_FRAME = 0x0008;
inline constexpr std::uint32_t CE_BREAK = 0x0010;

// Modem status lines, as a Windows comm device's status word has them (and
// RFC 2217's NOTIFY-MODEMSTATE too).
inline constexpr std::uint32_t MS_CTS_ON = 0x10;
inline constexpr std::uint32_t MS_DSR_ON = 0x20;
inline constexpr std::uint32_t MS_RING_ON = 0x40;
inline constexpr std::uint32_t MS_RLSD_ON = 0x80;

struct ModemStatus {
    std::uint32_t lines = 0; // MS_* bits of the lines that are on
    // Transitions the driver counted on those lines since the device was
    // opened (0 when it does not count): a watcher that looks now and then
    // still learns of a pulse that came and went in between.
    std::uint64_t transitions = 0;
};

// Parity and stop-bit codes as the port writes them.
inline constexpr std::uint8_t NOPARITY = 0, ODDPARITY = 1, EVENPARITY = 2, MARKPARITY = 3,
                              SPACEPARITY = 4;
inline constexpr std::uint8_t ONESTOPBIT = 0, ONE5STOPBITS = 1, TWOSTOPBITS = 2;
inline constexpr std::uint8_t RTS_CONTROL_DISABLE = 0, RTS_CONTROL_ENABLE = 1,
                              RTS_CONTROL_HANDSHAKE = 2;

// The fields of the line's control block the port reads and changes; the
// device keeps everything else (modem lines, special characters) itself.
struct CommState {
    std::uint32_t baudRate = 0;
    std::uint8_t byteSize = 8; // 5..8; 4 asks to keep the device's size
    std::uint8_t parity = NOPARITY;
    std::uint8_t stopBits = ONESTOPBIT;
    bool outxCtsFlow = false;
    std::uint8_t rtsControl = RTS_CONTROL_ENABLE;

    bool operator==(const CommState &) const = default;
};

class CommDevice
{
public:
    virtual ~CommDevice() = default;

    virtual bool getCommState(CommState &state) = 0;
    // False when the device refused the block (a parity or stop-bit code it
    // does not know); the line is then unchanged.
    virtual bool setCommState(const CommState &state) = 0;

    // Switches on the reporting of line errors (parity, framing, overrun,
    // break). Failed, with the system's error, when the device is gone.
    virtual CommResult enableLineErrors() = 0;

    // Signalled while read() or takeLineErrors() has something to report,
    // including the device's removal.
    virtual WaitItem inputWait() const = 0;
    // Signalled while write() may accept bytes (or the device is gone).
    virtual WaitItem outputWait() const = 0;

    virtual CommResult read(void *buffer, std::size_t size) = 0;
    virtual bool lineErrorPending() const = 0;
    // Takes and clears the error word (0 when an error was signalled but no
    // bit is known). Gone or Failed when the device cannot be asked.
    virtual CommResult takeLineErrors(std::uint32_t &errors) = 0;

    virtual CommResult write(const void *bytes, std::size_t size) = 0;
    // Bytes written that the device has not put on the line yet, as far as
    // it can tell; 0 when it cannot (a pty always says 0).
    virtual std::size_t outputQueued() { return 0; }
    // Bytes written that have not left the port yet: a tty's output queue, a
    // network port's bytes the server has not acknowledged. A count shown
    // to the user as delivered is what was written less this. False when
    // the device can no longer tell (it is gone; what it held then is
    // lost), so a caller keeps what it learnt before.
    virtual bool outputPending(std::size_t &bytes)
    {
        bytes = outputQueued();
        return true;
    }

    virtual void purgeInput() = 0;
    virtual void purgeOutput() = 0;

    // Holds the line in the break state for `duration`, then lets it go;
    // the caller waits meanwhile. Bytes the device still holds may go out
    // before or after it. False when the device has no way to send one (a
    // raw TCP port). Owner thread.
    virtual bool sendBreak(std::chrono::milliseconds duration)
    {
        (void)duration;
        return false;
    }

    // The modem status lines as they are now; false when the device cannot
    // tell (a pty, a raw TCP port, a server that has not reported yet).
    // Any thread.
    virtual bool modemStatus(ModemStatus &status) const
    {
        (void)status;
        return false;
    }

    // Why the port is lost, in words for the detail line of a message:
    // `r` is a read or write result that ended the thread (Gone or Failed
    // with its errno; Ok with no bytes is an end of input).
    virtual QString describeLoss(const CommResult &r) const;
    // From now on, output the device has taken is left to reach the line:
    // purgeOutput() and closing no longer discard it. For a port closed
    // after a finished transfer, whose tail may still be in the kernel.
    virtual void keepOutput() {}
};

enum class CommOpenError { None, CannotOpen, NotACommDevice };

struct CommOpenResult {
    std::shared_ptr<CommDevice> device;
    CommOpenError error = CommOpenError::None;
    int errnum = 0;
    // The reason in words where errno has none (a network port's "timed out
    // after 5 s", a name that did not resolve); empty otherwise.
    QString reason;
};

// Opens the device named `name` for exclusive use: a registered name
// (tests), a network address (rfc2217://HOST:PORT, tcp://HOST:PORT; this
// waits for the connection, up to 5 s) or a device path.
CommOpenResult openCommDevice(const QString &name);

// The system's reason for an open failure, for the error box's detail line.
QString describeOpenError(int errnum);

// Makes `name` open a device made by `factory` instead of a path, until the
// registration is destroyed.
class CommDeviceRegistration
{
public:
    using Factory = std::function<CommOpenResult()>;
    CommDeviceRegistration(QString name, Factory factory);
    ~CommDeviceRegistration();
    CommDeviceRegistration(const CommDeviceRegistration &) = delete;
    CommDeviceRegistration &operator=(const CommDeviceRegistration &) = delete;

private:
    QString name_;
};
