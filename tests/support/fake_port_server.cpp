/*
 * Runs a small TCP server on the loopback address in a thread of its own. That thread polls for
 * stop, wake and socket events, accepts clients and sorts what they send into data_ and commands_,
 * by way of parse() in the telnet modes. The test's thread reads copies of these and sends on the
 * same connection, both under mutex_. To end a connection, the test leaves a request in end_ and
 * wakes the thread, which does the closing.
 */
#include "fake_port_server.h"

#include <QString>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport
{

namespace
{

// The four verbs are the values 251 to 254, so once IAC is ruled out, parse() knows a verb by b >=
// WILL.
constexpr std::uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
constexpr std::uint8_t BINARY = 0, COM_PORT = 44;

// Binding to port 0 and asking getsockname() afterwards gives each server a port of its own, so
// tests can run side by side.
int listenLocal(std::uint16_t &port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0; // the kernel picks a free one
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        ::close(fd);
        throw std::runtime_error("bind/listen");
    }
    port = ntohs(a.sin_port);
    return fd;
}

// Puts data in telnet form, where a single 0xFF would start a command: 01 FF becomes 01 FF FF.
QByteArray doubled(QByteArrayView bytes)
{
    QByteArray out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        out.append(c);
        if (static_cast<std::uint8_t>(c) == IAC)
            out.append(c);
    }
    return out;
}

} // namespace

std::uint16_t unusedLocalPort()
{
    std::uint16_t port = 0;
    const int fd = listenLocal(port);
    ::close(fd); // nobody listens there any more
    return port;
}

FakePortServer::FakePortServer(Mode mode) : mode_(mode)
{
    // The socket listens before the thread exists, so a client may connect as soon as the
    // constructor returns; the kernel queues it until run() accepts.
    listen_ = listenLocal(port_);
    thread_ = std::thread([this] { run(); });
}

FakePortServer::~FakePortServer()
{
    // The descriptors are closed only after the join, when run() can no longer be polling them.
    stop_.set();
    thread_.join();
    std::lock_guard lock(mutex_);
    if (conn_ >= 0)
        ::close(conn_);
    ::close(listen_);
}

QString FakePortServer::address() const
{
    return (mode_ == Mode::Raw ? QStringLiteral("tcp://127.0.0.1:")
                               : QStringLiteral("rfc2217://127.0.0.1:")) +
           QString::number(port_);
}

void FakePortServer::forceDataSize(std::uint8_t size)
{
    std::lock_guard lock(mutex_);
    forcedSize_ = size;
}

void FakePortServer::run()
{
    std::uint8_t buffer[65536];
    for (;;) {
        int conn;
        {
            // Only the descriptor's number is taken under the lock; holding the mutex through
            // poll() would block each call from the test.
            std::lock_guard lock(mutex_);
            conn = conn_;
        }
        // The third place is the client if there is one, else the listening socket. A second
        // client therefore stays in the queue until the first is gone.
        pollfd fds[3] = {{stop_.fd(), POLLIN, 0},
                         {wake_.fd(), POLLIN, 0},
                         {conn >= 0 ? conn : listen_, POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[0].revents)
            return;
        if (fds[1].revents) {
            wake_.reset();
            std::lock_guard lock(mutex_);
            // The client may have left by itself in the meantime; then there is nothing to close,
            // but end_ is still cleared, because endConnection() waits for that.
            if (end_ != End::None && conn_ >= 0) {
                if (end_ == End::Reset) {
                    const linger l{1, 0}; // close with RST
                    ::setsockopt(conn_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
                }
                ::close(conn_);
                conn_ = -1;
            }
            end_ = End::None;
            // Starts over because the conn polled in this round may just have been closed.
            continue;
        }
        if (!fds[2].revents)
            continue;
        if (conn < 0) {
            const int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            std::lock_guard lock(mutex_);
            conn_ = c;
            ++connections_;
            // A new client must not inherit a half-read command from the last one. data_ and
            // commands_ are kept, so they span all connections.
            state_ = 0;
            // The length is given because the bytes include zeros, which would end a plain C
            // string.
            if (mode_ == Mode::Agree || mode_ == Mode::RefuseComPort)
                sendLocked(QByteArray("\xff\xfb\x00\xff\xfd\x00", 6)); // WILL/DO BINARY
            continue;
        }
        const ssize_t n = ::recv(conn, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        std::lock_guard lock(mutex_);
        // Zero is an orderly end, a negative count an error such as a reset. Both free the place,
        // and the next round polls for a new client.
        if (n <= 0) {
            if (conn_ == conn) {
                ::close(conn_);
                conn_ = -1;
            }
            continue;
        }
        if (mode_ == Mode::Raw)
            data_.append(reinterpret_cast<const char *>(buffer), n);
        else
            parse(buffer, static_cast<std::size_t>(n));
    }
}

// The state is kept in members, so a command split over two reads goes on where it stopped. For
// example 41 FF FF 42 adds 41 FF 42 to data_, while FF FB 2C adds nothing and calls answer(WILL,
// 44). The caller holds mutex_.
void FakePortServer::parse(const std::uint8_t *bytes, std::size_t size)
{
    // 0 data, 1 after IAC, 2 after a verb, 3 in SB, 4 IAC in SB
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t b = bytes[i];
        switch (state_) {
        case 0:
            if (b == IAC)
                state_ = 1;
            else
                data_.append(static_cast<char>(b));
            break;
        case 1:
            if (b == IAC) {
                data_.append(static_cast<char>(b));
                state_ = 0;
            } else if (b >= WILL) {
                verb_ = b;
                state_ = 2;
            } else if (b == SB) {
                sb_.clear();
                state_ = 3;
            } else {
                // Commands without an option byte, such as NOP, are dropped.
                state_ = 0;
            }
            break;
        case 2:
            answer(verb_, b);
            state_ = 0;
            break;
        case 3:
            if (b == IAC)
                state_ = 4;
            else
                sb_.append(static_cast<char>(b));
            break;
        case 4:
            // A doubled IAC is one value byte of 255 and the block goes on.
            if (b == IAC) {
                sb_.append(static_cast<char>(b));
                state_ = 3;
            } else {
                subnegotiation();
                state_ = 0;
            }
            break;
        }
    }
}

void FakePortServer::answer(std::uint8_t verb, std::uint8_t option)
{
    if (mode_ == Mode::Silent)
        return;
    // Agree replies FF FD 2C and RefuseComPort FF FE 2C; other requests get no reply. Raw mode
    // does not come here, since run() bypasses the parser.
    if (verb == WILL && option == COM_PORT) {
        const std::uint8_t reply = mode_ == Mode::Agree ? DO : DONT;
        const char bytes[] = {char(IAC), char(reply), char(COM_PORT)};
        sendLocked(QByteArray(bytes, 3));
    }
    // BINARY was offered on connection; the client's requests acknowledge it.
    (void)BINARY;
    (void)WONT;
}

void FakePortServer::subnegotiation()
{
    // The block needs at least the option byte and a command code; the value after them may be
    // empty.
    if (sb_.size() < 2 || static_cast<std::uint8_t>(sb_[0]) != COM_PORT)
        return;
    const auto code = static_cast<std::uint8_t>(sb_[1]);
    QByteArray value = sb_.mid(2);
    // Recorded before forcedSize_ is applied and in every telnet mode, so commands() shows what
    // the client asked for, even where no reply follows.
    commands_.push_back({code, value});
    if (mode_ != Mode::Agree || code < 1 || code > 5)
        return;
    if (code == 2 && forcedSize_ >= 0 && value.size() == 1)
        value[0] = static_cast<char>(forcedSize_);
    QByteArray reply("\xff\xfa\x2c", 3);
    // Replies carry the command code plus 100. With a forced size of 8, the request 2C 02 07 is
    // answered by FF FA 2C 66 08 FF F0.
    reply.append(static_cast<char>(code + 100));
    reply.append(doubled(value));
    reply.append("\xff\xf0", 2);
    sendLocked(reply);
}

// The caller must hold mutex_, which also keeps replies and test data from mixing on the wire.
// send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a vanished client
// into an error instead of a SIGPIPE that would end the test program. On failure conn_ stays open,
// for run() to close.
bool FakePortServer::sendLocked(const QByteArray &bytes)
{
    qsizetype off = 0;
    while (off < bytes.size()) {
        if (conn_ < 0)
            return false;
        const ssize_t n = ::send(conn_, bytes.constData() + off,
                                 static_cast<std::size_t>(bytes.size() - off), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        off += n;
    }
    return true;
}

bool FakePortServer::waitConnected(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard lock(mutex_);
            if (conn_ >= 0)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

bool FakePortServer::sendRaw(QByteArrayView bytes)
{
    std::lock_guard lock(mutex_);
    return sendLocked(bytes.toByteArray());
}

bool FakePortServer::sendData(QByteArrayView bytes)
{
    std::lock_guard lock(mutex_);
    return sendLocked(mode_ == Mode::Raw ? bytes.toByteArray() : doubled(bytes));
}

void FakePortServer::closeConnection()
{
    endConnection(End::Close);
}

void FakePortServer::resetConnection()
{
    endConnection(End::Reset);
}

void FakePortServer::endConnection(End how)
{
    // The server thread closes its own descriptor, so nothing it still
    // polls or reads is closed under it; this waits until it has.
    {
        std::lock_guard lock(mutex_);
        if (conn_ < 0)
            return;
        // Must be set before the wake, or the thread could find no request and go back to polling.
        // The thread's change back to None is the sign that it is done.
        end_ = how;
    }
    wake_.set();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard lock(mutex_);
            if (end_ == End::None)
                return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

QByteArray FakePortServer::data() const
{
    std::lock_guard lock(mutex_);
    return data_;
}

std::vector<FakePortServer::Command> FakePortServer::commands() const
{
    std::lock_guard lock(mutex_);
    return commands_;
}

int FakePortServer::connections() const
{
    std::lock_guard lock(mutex_);
    return connections_;
}

bool FakePortServer::waitData(qsizetype count, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // data() takes the lock for each look, so the server thread can add bytes between two of
        // them.
        if (data().size() >= count)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // One last look catches bytes that came during the final sleep.
    return data().size() >= count;
}

bool FakePortServer::waitCommand(std::uint8_t code, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        // Searches everything recorded since the server was made, so a command that came before
        // this call counts too.
        for (const Command &c : commands())
            if (c.code == code)
                return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

} // namespace testsupport
