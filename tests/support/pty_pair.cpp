/*
 * Opens a pty pair, puts its tty side in raw mode and moves bytes through the non-blocking peer
 * side. The timed reads and writes try the call first and poll only when it makes no progress, so
 * whatever is possible at once is done even with a zero timeout. The pair keeps its own descriptor
 * on the tty side, which the flow control and queue calls use and which keeps the peer readable
 * after a port closes.
 */
#include "pty_pair.h"
#include "deadline.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace testsupport
{

PtyPair::PtyPair()
{
    char name[128] = {};
    if (::openpty(&peer_, &tty_, name, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    // Raw from the kernel's defaults, so the special characters (VSTART,
    // VSTOP) keep their usual values.
    termios raw{};
    ::tcgetattr(tty_, &raw);
    ::cfmakeraw(&raw);
    // CLOCAL makes the line ignore modem control signals and CREAD enables its receiver; cfmakeraw
    // sets neither.
    raw.c_cflag |= CLOCAL | CREAD;
    ::tcsetattr(tty_, TCSANOW, &raw);
    ::fcntl(peer_, F_SETFL, ::fcntl(peer_, F_GETFL) | O_NONBLOCK);
    ::fcntl(peer_, F_SETFD, FD_CLOEXEC);
    ::fcntl(tty_, F_SETFD, FD_CLOEXEC);
    portName_ = QString::fromLocal8Bit(name);
}

PtyPair::~PtyPair()
{
    closePeer();
    if (tty_ >= 0)
        ::close(tty_);
}

bool PtyPair::writePeer(QByteArrayView bytes, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    qsizetype done = 0;
    while (done < bytes.size()) {
        if (peer_ < 0)
            return false;
        const ssize_t n =
            ::write(peer_, bytes.data() + done, static_cast<size_t>(bytes.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        pollfd p{peer_, POLLOUT, 0};
        // An interrupted poll just leads to another write; giving up takes both a poll timeout and
        // a spent deadline.
        if (::poll(&p, 1, remainingMs(deadline)) == 0 && remainingMs(deadline) == 0)
            return false;
    }
    return true;
}

QByteArray PtyPair::readPeer(qsizetype count, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    QByteArray got;
    char buffer[65536];
    while (got.size() < count && peer_ >= 0) {
        const ssize_t n = ::read(peer_, buffer, sizeof buffer);
        if (n > 0) {
            got.append(buffer, n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            break;
        const int ms = remainingMs(deadline);
        if (ms == 0)
            break;
        pollfd p{peer_, POLLIN, 0};
        ::poll(&p, 1, ms);
    }
    return got;
}

QByteArray PtyPair::readPeerAvailable()
{
    // The count is too large to be reached in practice: with no time left, readPeer drains what is
    // queued and leaves at the first read that finds nothing.
    return readPeer(1 << 30, std::chrono::milliseconds(0));
}

bool PtyPair::enablePortIxon()
{
    termios t{};
    if (::tcgetattr(tty_, &t) != 0)
        return false;
    t.c_iflag |= IXON;
    t.c_cc[VSTART] = 0x11;
    t.c_cc[VSTOP] = 0x13;
    return ::tcsetattr(tty_, TCSANOW, &t) == 0;
}

qsizetype PtyPair::writePeerAvailable(QByteArrayView bytes)
{
    if (peer_ < 0)
        return -1;
    if (bytes.isEmpty())
        return 0;
    const ssize_t n = ::write(peer_, bytes.data(), static_cast<size_t>(bytes.size()));
    if (n >= 0)
        return n;
    return errno == EAGAIN || errno == EINTR ? 0 : -1;
}

qsizetype PtyPair::portInputQueued() const
{
    int n = 0;
    if (tty_ < 0 || ::ioctl(tty_, TIOCINQ, &n) != 0)
        return 0;
    return n;
}

void PtyPair::closePeer()
{
    if (peer_ >= 0) {
        ::close(peer_);
        // With -1 here a second call, or the destructor after it, does nothing; a number closed
        // twice could by then belong to another file.
        peer_ = -1;
    }
}

} // namespace testsupport
