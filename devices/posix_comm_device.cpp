#include "devices/posix_comm_device.h"
#include "devices/termios2_speed.h"
#include "os/error_text.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace
{

struct StandardSpeed {
    std::uint32_t baud;
    speed_t code;
};

constexpr StandardSpeed kStandardSpeeds[] = {
    {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

bool standardCode(std::uint32_t baud, speed_t &code)
{
    for (const auto &s : kStandardSpeeds) {
        if (s.baud == baud) {
            code = s.code;
            return true;
        }
    }
    return false;
}

std::uint32_t baudOfCode(speed_t code)
{
    for (const auto &s : kStandardSpeeds) {
        if (s.code == code)
            return s.baud;
    }
    return 0;
}

bool isGoneError(int err)
{
    return err == EIO || err == ENXIO || err == ENODEV || err == EBADF || err == EPIPE;
}

// Raw mode: a Windows comm device is binary, so the kernel's text handling
// goes, and line errors are marked in the data (see the header). The line's
// own fields (speed, size, parity, RTS/CTS, modem control) stay as they are.
void makeRaw(termios &t)
{
    t.c_iflag &= ~(IGNBRK | BRKINT | IGNPAR | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                   IXANY | IMAXBEL | IUCLC);
    t.c_iflag |= INPCK | PARMRK;
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN | NOFLSH | TOSTOP);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
}

} // namespace

CommOpenResult PosixCommDevice::open(const QString &path)
{
    CommOpenResult result;
    const QByteArray name = QFile::encodeName(path);
    if (name.isEmpty()) {
        result.error = CommOpenError::CannotOpen;
        result.errnum = ENOENT;
        return result;
    }
    const int fd = ::open(name.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        result.error = CommOpenError::CannotOpen;
        result.errnum = errno;
        return result;
    }
    termios t{};
    if (::tcgetattr(fd, &t) != 0) {
        result.errnum = errno;
        ::close(fd);
        result.error = CommOpenError::NotACommDevice;
        return result;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        result.errnum = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(fd);
        result.error = CommOpenError::CannotOpen;
        return result;
    }
    ::ioctl(fd, TIOCEXCL);
    makeRaw(t);
    ::tcsetattr(fd, TCSANOW, &t);

    auto device = std::shared_ptr<PosixCommDevice>(new PosixCommDevice(fd));
    device->parityChecked_ = (t.c_cflag & PARENB) != 0;
    result.device = std::move(device);
    return result;
}

PosixCommDevice::PosixCommDevice(int fd) : fd_(fd)
{
    serial_icounter_struct ic{};
    if (::ioctl(fd_, TIOCGICOUNT, &ic) == 0) {
        haveCounters_ = true;
        counters_ = {ic.frame, ic.overrun, ic.parity, ic.brk, ic.buf_overrun};
    }
    // Unix98 pty slaves have majors 136 to 143, the old BSD ones 3.
    struct stat st {
    };
    if (::fstat(fd_, &st) == 0 && S_ISCHR(st.st_mode)) {
        const unsigned m = major(st.st_rdev);
        pty_ = (m >= 136 && m <= 143) || m == 3;
    }
}

PosixCommDevice::~PosixCommDevice()
{
    // Output held by flow control would make close() wait for the driver's
    // closing time; what is still queued is dropped like any purged output.
    // A pty drops even what it has taken but not yet passed to the far
    // side, so a kept output (and a pty's, see purgeOutput()) is not
    // flushed at all.
    const bool keep = keepOutput_.load(std::memory_order_acquire) || pty_;
    ::tcflush(fd_, keep ? TCIFLUSH : TCIOFLUSH);
    ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
}

CommResult PosixCommDevice::failure(int err)
{
    return CommResult{isGoneError(err) ? CommStatus::Gone : CommStatus::Failed, 0, err};
}

bool PosixCommDevice::getCommState(CommState &state)
{
    termios t{};
    if (::tcgetattr(fd_, &t) != 0)
        return false;
    unsigned int speed = 0;
    if (kescomm_get_speed(fd_, &speed) != 0)
        speed = baudOfCode(::cfgetospeed(&t));
    state.baudRate = speed;
    switch (t.c_cflag & CSIZE) {
    case CS5:
        state.byteSize = 5;
        break;
    case CS6:
        state.byteSize = 6;
        break;
    case CS7:
        state.byteSize = 7;
        break;
    default:
        state.byteSize = 8;
        break;
    }
    if (!(t.c_cflag & PARENB))
        state.parity = NOPARITY;
    else if (t.c_cflag & CMSPAR)
        state.parity = (t.c_cflag & PARODD) ? MARKPARITY : SPACEPARITY;
    else
        state.parity = (t.c_cflag & PARODD) ? ODDPARITY : EVENPARITY;
    state.stopBits = (t.c_cflag & CSTOPB) ? TWOSTOPBITS : ONESTOPBIT;
    // 1.5 stop bits are CSTOPB on a 5-bit line; the line cannot tell 1.5 from 2.
    if ((t.c_cflag & CSTOPB) && state.byteSize == 5)
        state.stopBits = ONE5STOPBITS;
    const bool rtscts = (t.c_cflag & CRTSCTS) != 0;
    state.outxCtsFlow = rtscts;
    state.rtsControl = rtscts ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    return true;
}

bool PosixCommDevice::setCommState(const CommState &state)
{
    // A control block with codes the device does not know is refused whole.
    if (state.parity > SPACEPARITY || state.stopBits > TWOSTOPBITS)
        return false;
    termios t{};
    if (::tcgetattr(fd_, &t) != 0)
        return false;
    makeRaw(t);

    // No 4-bit characters on Linux: the size stays as the device has it, as
    // a refused size would.
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    if (state.byteSize >= 5 && state.byteSize <= 8) {
        t.c_cflag &= ~CSIZE;
        t.c_cflag |= kSizes[state.byteSize - 5];
    }

    t.c_cflag &= ~(PARENB | PARODD | CMSPAR);
    switch (state.parity) {
    case ODDPARITY:
        t.c_cflag |= PARENB | PARODD;
        break;
    case EVENPARITY:
        t.c_cflag |= PARENB;
        break;
    case MARKPARITY:
        t.c_cflag |= PARENB | CMSPAR | PARODD;
        break;
    case SPACEPARITY:
        t.c_cflag |= PARENB | CMSPAR;
        break;
    default:
        break;
    }

    if (state.stopBits == ONESTOPBIT)
        t.c_cflag &= ~CSTOPB;
    else
        t.c_cflag |= CSTOPB; // a UART gives 1.5 stop bits with 5-bit characters

    if (state.outxCtsFlow || state.rtsControl == RTS_CONTROL_HANDSHAKE)
        t.c_cflag |= CRTSCTS;
    else
        t.c_cflag &= ~CRTSCTS;

    speed_t code;
    const bool standard = standardCode(state.baudRate, code);
    if (standard) {
        ::cfsetospeed(&t, code);
        ::cfsetispeed(&t, code);
    }
    // tcsetattr reads the settings back and says EINVAL when the driver kept
    // a field of its own (a pty keeps 8 bits and no parity); the rest is set
    // then, and a non-standard rate must still follow.
    if (::tcsetattr(fd_, TCSANOW, &t) != 0 && errno != EINVAL)
        return false;
    if (!standard && state.baudRate != 0 && kescomm_set_custom_speed(fd_, state.baudRate) != 0)
        return false;
    parityChecked_ = (t.c_cflag & PARENB) != 0;
    return true;
}

CommResult PosixCommDevice::enableLineErrors()
{
    termios t{};
    if (::tcgetattr(fd_, &t) != 0)
        return CommResult{CommStatus::Failed, 0, errno};
    if ((t.c_iflag & (INPCK | PARMRK)) == (INPCK | PARMRK))
        return {};
    t.c_iflag |= INPCK | PARMRK;
    t.c_iflag &= ~(IGNPAR | ISTRIP | IGNBRK | BRKINT);
    if (::tcsetattr(fd_, TCSANOW, &t) != 0)
        return CommResult{CommStatus::Failed, 0, errno};
    return {};
}

void PosixCommDevice::noteCounters()
{
    serial_icounter_struct ic{};
    if (!haveCounters_ || ::ioctl(fd_, TIOCGICOUNT, &ic) != 0)
        return;
    const Counters now{ic.frame, ic.overrun, ic.parity, ic.brk, ic.buf_overrun};
    // Overruns leave no mark in the data; they are reported before the bytes
    // read with them. Framing, parity and breaks are reported at their marks.
    if (now.overrun != counters_.overrun) {
        pendingErrors_ |= CE_OVERRUN;
        errorSignalled_ = true;
    }
    if (now.bufOverrun != counters_.bufOverrun) {
        pendingErrors_ |= CE_RXOVER;
        errorSignalled_ = true;
    }
    if (now.frame != counters_.frame)
        markBits_ |= CE_FRAME;
    if (now.parity != counters_.parity)
        markBits_ |= CE_RXPARITY;
    if (now.brk != counters_.brk)
        markBits_ |= CE_BREAK;
    counters_ = now;
}

CommResult PosixCommDevice::fill()
{
    std::uint8_t chunk[4096];
    ssize_t n;
    do {
        n = ::read(fd_, chunk, sizeof chunk);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return CommResult{CommStatus::WouldBlock, 0, 0};
        return failure(errno);
    }
    if (n == 0)
        return CommResult{CommStatus::Ok, 0, 0};
    decoder_.append(chunk, static_cast<std::size_t>(n));
    noteCounters();
    // Less than asked for: the driver had no more a moment ago. The next
    // read would only find that out again; its caller polls instead, which
    // tells as soon as more has come.
    drained_ = static_cast<std::size_t>(n) < sizeof chunk;
    return CommResult{CommStatus::Ok, static_cast<std::size_t>(n), 0};
}

CommResult PosixCommDevice::read(void *buffer, std::size_t size)
{
    auto *out = static_cast<std::uint8_t *>(buffer);
    for (;;) {
        const ParmrkDecoder::Piece piece = decoder_.next(out, size);
        if (piece.count)
            return CommResult{CommStatus::Ok, piece.count, 0};
        if (piece.mark != ParmrkDecoder::Mark::None) {
            // Errors are reported at their place in the stream: the bytes
            // before the mark have gone out, the error is next, the bad
            // character after it. The driver's counters, where it keeps
            // them, tell parity from framing; a mark alone cannot.
            std::uint32_t bits = markBits_;
            markBits_ = 0;
            if (!bits) {
                if (piece.mark == ParmrkDecoder::Mark::Break)
                    bits = CE_BREAK;
                else
                    bits = parityChecked_ ? CE_RXPARITY : CE_FRAME;
            }
            pendingErrors_ |= bits;
            errorSignalled_ = true;
            return CommResult{CommStatus::WouldBlock, 0, 0};
        }
        if (drained_) {
            drained_ = false;
            return CommResult{CommStatus::WouldBlock, 0, 0};
        }
        const CommResult r = fill();
        if (r.status == CommStatus::Ok && r.count > 0)
            continue;
        if (r.status == CommStatus::WouldBlock)
            return r;
        if (const std::size_t n = decoder_.flush(out, size))
            return CommResult{CommStatus::Ok, n, 0};
        return r;
    }
}

CommResult PosixCommDevice::takeLineErrors(std::uint32_t &errors)
{
    termios t{};
    if (::tcgetattr(fd_, &t) != 0)
        return failure(errno);
    errors = pendingErrors_;
    pendingErrors_ = 0;
    errorSignalled_ = false;
    return CommResult{};
}

CommResult PosixCommDevice::write(const void *bytes, std::size_t size)
{
    ssize_t n;
    do {
        n = ::write(fd_, bytes, size);
    } while (n < 0 && errno == EINTR);
    if (n >= 0)
        return CommResult{CommStatus::Ok, static_cast<std::size_t>(n), 0};
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        return CommResult{CommStatus::WouldBlock, 0, 0};
    return failure(errno);
}

std::size_t PosixCommDevice::outputQueued()
{
    // The kernel's side only: what a USB adapter already took is not in it.
    // A pty hands every byte to its other side at once and always says 0:
    // asking would cost the paced writer a system call per write for
    // nothing.
    if (pty_)
        return 0;
    int queued = 0;
    if (::ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued < 0)
        return 0;
    return static_cast<std::size_t>(queued);
}

bool PosixCommDevice::outputPending(std::size_t &bytes)
{
    // A pty passes every byte on to its other side at once, so it has none;
    // a UART's driver holds what the line has not sent. An adapter pulled
    // out can no longer be asked (EIO): what it held is lost with it.
    int queued = 0;
    if (::ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued < 0)
        return false;
    bytes = static_cast<std::size_t>(queued);
    return true;
}

void PosixCommDevice::purgeInput()
{
    ::tcflush(fd_, TCIFLUSH);
}

bool PosixCommDevice::sendBreak(std::chrono::milliseconds duration)
{
    // No drain first: output held by flow control would make it wait for
    // ever. A pty takes the request and does nothing.
    if (::ioctl(fd_, TIOCSBRK) != 0)
        return false;
    std::this_thread::sleep_for(duration);
    return ::ioctl(fd_, TIOCCBRK) == 0;
}

bool PosixCommDevice::modemStatus(ModemStatus &status) const
{
    int bits = 0;
    if (::ioctl(fd_, TIOCMGET, &bits) != 0)
        return false;
    status.lines = ((bits & TIOCM_CTS) ? MS_CTS_ON : 0) | ((bits & TIOCM_DSR) ? MS_DSR_ON : 0) |
                   ((bits & TIOCM_RNG) ? MS_RING_ON : 0) | ((bits & TIOCM_CAR) ? MS_RLSD_ON : 0);
    serial_icounter_struct ic{};
    status.transitions = 0;
    if (haveCounters_ && ::ioctl(fd_, TIOCGICOUNT, &ic) == 0)
        status.transitions = std::uint64_t(ic.cts) + std::uint64_t(ic.dsr) + std::uint64_t(ic.rng) +
                             std::uint64_t(ic.dcd);
    return true;
}

QString PosixCommDevice::describeLoss(const CommResult &r) const
{
    // A tty whose adapter goes is hung up: reads end, writes fail with EIO.
    // Which of them the threads meet first is chance; the user hears the
    // same either way.
    constexpr auto unplugged = "the device was unplugged or hung up";
    if (r.status == CommStatus::Ok)
        return QLatin1String(unplugged);
    // A call that failed for a reason of the vanished device (the error
    // word asked for as it went, say) says the same.
    if (r.status == CommStatus::Gone || isGoneError(r.error))
        return QStringLiteral("%1 (%2)").arg(QLatin1String(unplugged), systemErrorText(r.error));
    return CommDevice::describeLoss(r);
}

void PosixCommDevice::purgeOutput()
{
    // A pty has no output queue of its own: every byte it takes is already
    // the far side's input, and flushing would throw that away, which no
    // purge of a real line can reach once the bytes left the UART. Counted
    // as gone out of the port (outputPending() says 0), they must arrive.
    if (keepOutput_.load(std::memory_order_acquire) || pty_)
        return;
    ::tcflush(fd_, TCOFLUSH);
}
