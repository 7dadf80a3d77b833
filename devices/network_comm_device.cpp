#include "devices/network_comm_device.h"

#include "os/error_text.h"

#include <QByteArray>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{

using T = TelnetCodec;

// One read from the socket at most; the reader hands out 4 KiB at a time.
constexpr std::size_t kReceiveChunk = 64 * 1024;
// One send at most, in data bytes (twice that on the wire at worst).
constexpr std::size_t kSendChunk = 32 * 1024;
// Data that comes while the open still negotiates is kept for the reader;
// a server that floods before it has agreed to anything is cut off there.
constexpr std::size_t kEarlyLimit = 1 << 20;
// A lost peer (cable pulled, box switched off) is noticed within about
// this long whether or not we are sending: keep-alive probes while idle,
// the unacknowledged-data timeout while sending.
constexpr int kKeepIdleSeconds = 5;
// On an idle line, 5 s of silence and three unanswered probes 2 s apart come to about 11 s, close
// to the 10 s that sent data may stay unacknowledged.
constexpr int kKeepIntervalSeconds = 2;
constexpr int kKeepCount = 3;
constexpr unsigned kUserTimeoutMs = 10000;

// Picks out the errors that mean the connection itself is lost: failure() turns them into Gone and
// pump() into Closed, while other errors stay Failed.
bool isGoneError(int err)
{
    return err == EPIPE || err == ECONNRESET || err == ECONNABORTED || err == ETIMEDOUT ||
           err == EHOSTUNREACH || err == ENETUNREACH || err == ENETDOWN || err == ENOTCONN ||
           err == EBADF || err == EIO;
}

// Whole seconds print plainly and the rest with three significant digits: 5000 ms gives "5 s",
// 1500 ms "1.5 s", 12340 ms "12.3 s".
QString seconds(std::chrono::milliseconds timeout)
{
    const auto ms = timeout.count();
    if (ms % 1000 == 0)
        return QString::number(ms / 1000) + QStringLiteral(" s");
    return QString::number(static_cast<double>(ms) / 1000.0, 'g', 3) + QStringLiteral(" s");
}

// The device pointer stays empty and the error kind is the same for every cause, so callers tell
// causes apart by `errnum` and `reason`.
CommOpenResult openFailure(int err, QString reason)
{
    CommOpenResult result;
    result.error = CommOpenError::CannotOpen;
    result.errnum = err;
    result.reason = std::move(reason);
    return result;
}

QString errnoText(int err)
{
    return systemErrorText(err);
}

// Clamped at 0 because poll() takes a negative timeout as "wait for ever". The cast drops
// fractions, so less than 1 ms left already counts as no time.
int remainingMs(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

// Results are ignored: these options only tune the connection, and one the system refuses does not
// fail the open.
void tuneSocket(int fd)
{
    const int on = 1;
    // Relayed bytes and short lines go out as they come, not gathered.
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepIdleSeconds, sizeof kKeepIdleSeconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepIntervalSeconds,
                 sizeof kKeepIntervalSeconds);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepCount, sizeof kKeepCount);
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &kUserTimeoutMs, sizeof kUserTimeoutMs);
}

// Bits combine, so an overrun with a parity error gives CE_OVERRUN | CE_RXPARITY. A bit not tested
// here adds nothing, and the result can be 0.
std::uint32_t lineErrorWord(std::uint8_t lineState)
{
    std::uint32_t word = 0;
    if (lineState & T::LINE_OVERRUN)
        word |= CE_OVERRUN;
    if (lineState & T::LINE_PARITY)
        word |= CE_RXPARITY;
    if (lineState & T::LINE_FRAMING)
        word |= CE_FRAME;
    if (lineState & T::LINE_BREAK)
        word |= CE_BREAK;
    return word;
}

} // namespace

// A name that does not parse fails with EINVAL and the parser's own reason, before any network
// call.
CommOpenResult NetworkCommDevice::open(const QString &name, std::chrono::milliseconds timeout)
{
    QString error;
    const std::optional<NetworkAddress> address = parseNetworkAddress(name, &error);
    if (!address)
        return openFailure(EINVAL, error);
    return open(*address, timeout);
}

CommOpenResult NetworkCommDevice::open(const NetworkAddress &address,
                                       std::chrono::milliseconds timeout)
{
    const Clock::time_point deadline = Clock::now() + timeout;
    const QString timedOut = QStringLiteral("timed out after ") + seconds(timeout);

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const QByteArray host = address.host.toUtf8();
    const QByteArray port = QByteArray::number(address.port);
    const int gai = ::getaddrinfo(host.constData(), port.constData(), &hints, &found);
    if (gai != 0) {
        const int err = gai == EAI_SYSTEM ? errno : EHOSTUNREACH;
        return openFailure(err, QStringLiteral("%1: %2").arg(
                                    address.host, QString::fromLocal8Bit(::gai_strerror(gai))));
    }
    if (Clock::now() >= deadline) {
        ::freeaddrinfo(found);
        return openFailure(ETIMEDOUT, timedOut);
    }

    // Every address the name has, in the resolver's order, until one
    // answers; the reason given is the last one's.
    int fd = -1;
    int lastError = ETIMEDOUT;
    for (addrinfo *ai = found; ai && fd < 0; ai = ai->ai_next) {
        const int s = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                               ai->ai_protocol);
        if (s < 0) {
            lastError = errno;
            continue;
        }
        int rc = ::connect(s, ai->ai_addr, ai->ai_addrlen);
        int connectError = rc != 0 ? errno : 0;
        if (rc != 0 && connectError == EINPROGRESS) {
            pollfd p{s, POLLOUT, 0};
            do {
                rc = ::poll(&p, 1, remainingMs(deadline));
            } while (rc < 0 && errno == EINTR);
            if (rc == 0) {
                ::close(s);
                lastError = ETIMEDOUT;
                break; // the time is up for every address
            }
            int soError = 0;
            socklen_t len = sizeof soError;
            // A failed poll, or the connection's own result when poll says
            // it is decided.
            if (rc < 0 || ::getsockopt(s, SOL_SOCKET, SO_ERROR, &soError, &len) != 0)
                soError = errno;
            rc = soError == 0 ? 0 : -1;
            connectError = soError;
        }
        if (rc != 0) {
            lastError = connectError;
            ::close(s);
            continue;
        }
        fd = s;
    }
    ::freeaddrinfo(found);
    if (fd < 0) {
        return openFailure(lastError, lastError == ETIMEDOUT ? timedOut : errnoText(lastError));
    }
    tuneSocket(fd);

    auto device = std::shared_ptr<NetworkCommDevice>(new NetworkCommDevice(fd, address));
    device->deadline_ = deadline;
    if (!device->ready_.valid() || !device->released_.valid())
        return openFailure(EMFILE, errnoText(EMFILE));

    if (device->rfc2217()) {
        {
            std::lock_guard lock(device->inputMutex_);
            device->codec_.requestLocal(T::COM_PORT_OPTION);
            device->codec_.requestLocal(T::BINARY);
            device->codec_.requestRemote(T::BINARY);
            device->noteCodecLocked();
        }
        TelnetCodec &c = device->codec_;
        const auto agreed = [&c] {
            return c.local(T::COM_PORT_OPTION) == TelnetCodec::OptionState::Yes &&
                   c.local(T::BINARY) == TelnetCodec::OptionState::Yes &&
                   c.remote(T::BINARY) == TelnetCodec::OptionState::Yes;
        };
        const auto decided = [&c, &agreed] {
            return agreed() || c.local(T::COM_PORT_OPTION) == TelnetCodec::OptionState::No ||
                   c.local(T::BINARY) == TelnetCodec::OptionState::No ||
                   c.remote(T::BINARY) == TelnetCodec::OptionState::No;
        };
        const Pumped agreement = device->pump(deadline, decided);
        switch (agreement.result) {
        case PumpResult::Done:
            break;
        case PumpResult::TimedOut:
            return openFailure(ETIMEDOUT, timedOut);
        case PumpResult::Closed:
            return openFailure(ECONNRESET, QStringLiteral("The server closed the connection"));
        case PumpResult::Failed:
            return openFailure(agreement.error, errnoText(agreement.error));
        }
        if (c.local(T::COM_PORT_OPTION) != TelnetCodec::OptionState::Yes) {
            return openFailure(EPROTONOSUPPORT,
                               QStringLiteral("The server refused COM-PORT-OPTION (RFC 2217)"));
        }
        if (!agreed()) {
            return openFailure(EPROTONOSUPPORT,
                               QStringLiteral("The server refused binary transmission"));
        }
        // Line errors and modem lines are all we want reported.
        std::lock_guard lock(device->inputMutex_);
        c.sendComPort(T::SET_LINESTATE_MASK, T::kLineErrorBits);
        c.sendComPort(T::SET_MODEMSTATE_MASK, 0xFF);
        device->noteCodecLocked();
    }

    CommOpenResult result;
    result.device = std::move(device);
    return result;
}

NetworkCommDevice::NetworkCommDevice(int fd, NetworkAddress address)
    : fd_(fd), address_(std::move(address))
{
    // ready_ is never reset, so waiting on it returns at once; released_ starts set because
    // nothing holds the output yet.
    ready_.set();
    released_.set();
    chunk_.resize(kReceiveChunk);
    // What getCommState() gives until settings are made or the server reports its own.
    asked_.baudRate = 9600;
    asked_.byteSize = 8;
}

NetworkCommDevice::~NetworkCommDevice()
{
    ::close(fd_);
}

CommResult NetworkCommDevice::failure(int err)
{
    return CommResult{isGoneError(err) ? CommStatus::Gone : CommStatus::Failed, 0, err};
}

template <typename Done>
NetworkCommDevice::Pumped NetworkCommDevice::pump(Clock::time_point deadline, Done done)
{
    for (;;) {
        {
            std::lock_guard lock(inputMutex_);
            if (done())
                return {PumpResult::Done};
        }
        bool wantWrite;
        {
            std::lock_guard lock(sendMutex_);
            wantWrite = !control_.empty();
        }
        pollfd p{fd_, static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0};
        const int ms = remainingMs(deadline);
        if (ms == 0)
            return {PumpResult::TimedOut};
        const int rc = ::poll(&p, 1, ms);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc < 0)
            return {PumpResult::Failed, errno};
        if (rc == 0)
            return {PumpResult::TimedOut};
        if (p.revents & POLLOUT) {
            std::lock_guard lock(sendMutex_);
            int err = 0;
            if (!flushControlLocked(err) && err) {
                return {isGoneError(err) ? PumpResult::Closed : PumpResult::Failed, err};
            }
        }
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            const CommResult r = receive();
            if (r.status == CommStatus::Ok && r.count == 0)
                return {PumpResult::Closed};
            if (r.status == CommStatus::Gone)
                return {PumpResult::Closed, r.error};
            if (r.status == CommStatus::Failed)
                return {PumpResult::Failed, r.error};
            std::lock_guard lock(inputMutex_);
            noteCodecLocked();
        }
    }
}

// recv() runs without the lock because chunk_ is used by one reading thread at a time: pump()
// during the open, read() afterwards. The count is in bytes off the wire, which for rfc2217 may
// hold no data at all.
CommResult NetworkCommDevice::receive()
{
    ssize_t n;
    do {
        n = ::recv(fd_, chunk_.data(), chunk_.size(), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return CommResult{CommStatus::WouldBlock, 0, 0};
        return failure(errno);
    }
    if (n == 0)
        return CommResult{CommStatus::Ok, 0, 0};
    std::lock_guard lock(inputMutex_);
    if (!rfc2217()) {
        // Raw TCP: the bytes are the data.
        early_.insert(early_.end(), chunk_.data(), chunk_.data() + n);
        return CommResult{CommStatus::Ok, static_cast<std::size_t>(n), 0};
    }
    codec_.append(chunk_.data(), static_cast<std::size_t>(n));
    return CommResult{CommStatus::Ok, static_cast<std::size_t>(n), 0};
}

// Call it after anything that may make the codec produce output, or its answers stay unsent. It
// takes sendMutex_ inside inputMutex_; code locking them the other way round could deadlock.
void NetworkCommDevice::noteCodecLocked()
{
    if (opening_) {
        // Nobody reads yet: decode everything now, so the answers the
        // negotiation needs go out, and keep the data for the reader.
        std::uint8_t buffer[4096];
        for (;;) {
            const TelnetCodec::Piece piece = codec_.next(buffer, sizeof buffer);
            if (piece.count) {
                // Counts only bytes not yet read. A piece that would pass 1 MiB is dropped whole:
                // with 1,048,000 waiting, 1000 more are dropped but 500 still fit. Decoding goes
                // on either way, so the negotiation still gets its answers.
                if (early_.size() - earlyPos_ + piece.count <= kEarlyLimit)
                    early_.insert(early_.end(), buffer, buffer + piece.count);
                continue;
            }
            if (piece.lineState) {
                pendingErrors_.fetch_or(lineErrorWord(piece.lineState), std::memory_order_acq_rel);
                continue;
            }
            break;
        }
    }
    if (!codec_.control().empty()) {
        queueControl(codec_.control());
        codec_.control().clear();
    }
    if (const auto modem = codec_.modemState()) {
        // The value is stored before the flag, so a thread that sees modemKnown_ true also sees a
        // reported value and not the initial 0.
        modemState_.store(*modem, std::memory_order_release);
        modemKnown_.store(true, std::memory_order_release);
    }
    // Comes after the modem state is stored, since the CTS test reads it from there.
    updateHold();
}

// New bytes go behind those still waiting, so the server gets the answers in the order they were
// made.
void NetworkCommDevice::queueControl(const std::vector<std::uint8_t> &bytes)
{
    std::lock_guard lock(sendMutex_);
    control_.insert(control_.end(), bytes.begin(), bytes.end());
    int err = 0;
    flushControlLocked(err); // what does not go now goes before the next data
}

// True means nothing is left waiting. False with `err` at 0 means try later (the kernel is full,
// or half of a 0xFF is owed); false with `err` set is a real failure.
bool NetworkCommDevice::flushControlLocked(int &err)
{
    err = 0;
    // Inside a doubled 0xFF nothing else may go; the writer finishes it
    // with its next write.
    if (owedIac_)
        return control_.empty();
    while (!control_.empty()) {
        const ssize_t n =
            ::send(fd_, control_.data(), control_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                err = errno;
            return false;
        }
        // A short send removes only what went: of 10 bytes with 4 sent, the other 6 stay at the
        // front for the next try.
        control_.erase(control_.begin(), control_.begin() + n);
    }
    return true;
}

// Called with the input lock held, which guards ctsFlow_ and the codec. CTS counts as low only
// once the server has reported modem lines; otherwise a server that never reports them would block
// a handshake send for ever.
void NetworkCommDevice::updateHold()
{
    const bool ctsLow = ctsFlow_ && modemKnown_.load(std::memory_order_acquire) &&
                        !(modemState_.load(std::memory_order_acquire) & T::MODEM_CTS);
    const bool held = ctsLow || codec_.suspended();
    if (held == held_.load(std::memory_order_acquire))
        return;
    // The flag changes before the event, so a writer woken by released_ finds held_ already false.
    // In the short gap when a hold begins, a writer may wake once for nothing, gets WouldBlock and
    // waits again.
    held_.store(held, std::memory_order_release);
    if (held)
        released_.reset();
    else
        released_.set();
}

// Starts from the settings as asked and overlays each field the server has reported with a usable
// value; a missing or out-of-range report leaves the asked value. The two locks are taken one
// after the other, never nested.
bool NetworkCommDevice::getCommState(CommState &state)
{
    {
        std::lock_guard lock(stateMutex_);
        state = asked_;
    }
    if (!rfc2217())
        return true;
    std::lock_guard lock(inputMutex_);
    const TelnetCodec::Reported &r = codec_.reported();
    if (r.baudRate && *r.baudRate)
        state.baudRate = *r.baudRate;
    if (r.dataSize && *r.dataSize >= 5 && *r.dataSize <= 8)
        state.byteSize = *r.dataSize;
    // The protocol's parity codes run in the same order as the CommState ones but start at
    // PARITY_NONE, so subtracting it converts them; setCommState() adds it back.
    if (r.parity && *r.parity >= T::PARITY_NONE && *r.parity <= T::PARITY_SPACE)
        state.parity = static_cast<std::uint8_t>(*r.parity - T::PARITY_NONE);
    if (r.stopSize) {
        switch (*r.stopSize) {
        case T::STOPSIZE_1:
            state.stopBits = ONESTOPBIT;
            break;
        case T::STOPSIZE_2:
            state.stopBits = TWOSTOPBITS;
            break;
        case T::STOPSIZE_1_5:
            state.stopBits = ONE5STOPBITS;
            break;
        default:
            break;
        }
    }
    // The same command also carries DTR, RTS and break, so a report of one of those says nothing
    // about flow control and is passed over.
    if (r.control &&
        (*r.control == T::CONTROL_FLOW_HARDWARE || *r.control == T::CONTROL_FLOW_NONE ||
         *r.control == T::CONTROL_FLOW_XONXOFF)) {
        const bool hardware = *r.control == T::CONTROL_FLOW_HARDWARE;
        state.outxCtsFlow = hardware;
        state.rtsControl = hardware ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    }
    return true;
}

bool NetworkCommDevice::setCommState(const CommState &state)
{
    if (state.parity > SPACEPARITY || state.stopBits > TWOSTOPBITS)
        return false;
    CommState asked = state;
    {
        std::lock_guard lock(stateMutex_);
        // No 4-bit characters: the size stays, as on a tty.
        if (asked.byteSize < 5 || asked.byteSize > 8)
            asked.byteSize = asked_.byteSize;
        asked_ = asked;
    }
    const bool hardware = state.outxCtsFlow || state.rtsControl == RTS_CONTROL_HANDSHAKE;
    {
        std::lock_guard lock(inputMutex_);
        ctsFlow_ = hardware;
        updateHold();
    }
    if (!rfc2217())
        return true;

    const bool sendSize = state.byteSize >= 5 && state.byteSize <= 8;
    {
        std::lock_guard lock(inputMutex_);
        codec_.clearReported();
        if (state.baudRate)
            codec_.sendBaudRate(state.baudRate);
        if (sendSize)
            codec_.sendComPort(T::SET_DATASIZE, state.byteSize);
        codec_.sendComPort(T::SET_PARITY, static_cast<std::uint8_t>(state.parity + T::PARITY_NONE));
        static constexpr std::uint8_t kStopSizes[] = {T::STOPSIZE_1, T::STOPSIZE_1_5,
                                                      T::STOPSIZE_2};
        codec_.sendComPort(T::SET_STOPSIZE, kStopSizes[state.stopBits]);
        codec_.sendComPort(T::SET_CONTROL,
                           hardware ? T::CONTROL_FLOW_HARDWARE : T::CONTROL_FLOW_NONE);
        // A tty opens with DTR up, and RTS up unless the handshake drives it.
        codec_.sendComPort(T::SET_CONTROL, T::CONTROL_DTR_ON);
        if (!hardware)
            codec_.sendComPort(T::SET_CONTROL, T::CONTROL_RTS_ON);
        noteCodecLocked();
    }
    // The open ends once the server has reported the settings back (what a
    // tty's read-back would tell), or its time is up; a server that never
    // reports leaves the settings as asked.
    const Clock::time_point deadline =
        std::max(deadline_, Clock::now() + std::chrono::milliseconds(500));
    const TelnetCodec &c = codec_;
    const bool baud = state.baudRate != 0;
    const Pumped r = pump(deadline, [&c, baud, sendSize] {
        const TelnetCodec::Reported &rep = c.reported();
        return (!baud || rep.baudRate) && (!sendSize || rep.dataSize) && rep.parity && rep.stopSize;
    });
    {
        std::lock_guard lock(inputMutex_);
        opening_ = false;
    }
    if (r.result == PumpResult::Closed || r.result == PumpResult::Failed)
        return false;
    return true;
}

CommResult NetworkCommDevice::enableLineErrors()
{
    std::lock_guard lock(inputMutex_);
    opening_ = false;
    return {};
}

// Bytes already taken off the socket no longer make it readable, so waiting on the socket alone
// could sleep while data is at hand.
WaitItem NetworkCommDevice::inputWait() const
{
    std::lock_guard lock(inputMutex_);
    if (earlyPos_ < early_.size() || codec_.hasInput())
        return WaitItem::of(ready_);
    return WaitItem::readable(fd_);
}

// While output is held the socket itself is usually still writable; waiting on it would wake the
// writer over and over for nothing.
WaitItem NetworkCommDevice::outputWait() const
{
    if (held_.load(std::memory_order_acquire))
        return WaitItem::of(released_);
    return WaitItem::writable(fd_);
}

// Tries early_, then the codec, then the socket, and goes round again after each receive until
// there is data, a line error or nothing more to take.
CommResult NetworkCommDevice::read(void *buffer, std::size_t size)
{
    auto *out = static_cast<std::uint8_t *>(buffer);
    for (;;) {
        {
            std::lock_guard lock(inputMutex_);
            opening_ = false;
            if (earlyPos_ < early_.size()) {
                // With 6000 early bytes and a 4096-byte buffer, the first read takes 4096 and the
                // second the other 1904, which empties early_ and resets the position.
                const std::size_t n = std::min(size, early_.size() - earlyPos_);
                std::memcpy(out, early_.data() + earlyPos_, n);
                earlyPos_ += n;
                if (earlyPos_ == early_.size()) {
                    early_.clear();
                    earlyPos_ = 0;
                }
                return CommResult{CommStatus::Ok, n, 0};
            }
            if (rfc2217()) {
                const TelnetCodec::Piece piece = codec_.next(out, size);
                // Runs even when no data came out, since decoding may have produced answers or a
                // new modem state. With opening_ false it leaves the data alone.
                noteCodecLocked();
                if (piece.count)
                    return CommResult{CommStatus::Ok, piece.count, 0};
                if (piece.lineState) {
                    // Reported at its place: what came before has gone out,
                    // the error is next.
                    pendingErrors_.fetch_or(lineErrorWord(piece.lineState),
                                            std::memory_order_acq_rel);
                    return CommResult{CommStatus::WouldBlock, 0, 0};
                }
            }
        }
        // Called outside the block above because receive() locks inputMutex_ itself.
        const CommResult r = receive();
        // What arrived may be protocol only, so the codec is asked again before the caller is told
        // anything.
        if (r.status == CommStatus::Ok && r.count > 0)
            continue;
        if (r.status != CommStatus::WouldBlock) {
            // The connection is over: a writer held by CTS must not wait on.
            held_.store(false, std::memory_order_release);
            released_.set();
        }
        return r;
    }
}

CommResult NetworkCommDevice::takeLineErrors(std::uint32_t &errors)
{
    // Read and cleared in one step, so an error added by another thread at that moment is kept for
    // the next call.
    errors = pendingErrors_.exchange(0, std::memory_order_acq_rel);
    return CommResult{};
}

// The count returned is in bytes of `bytes`, not on the wire. After a short count or WouldBlock
// the caller must offer the rest starting at the first uncounted byte, because owedIac_ relies on
// that byte coming again.
CommResult NetworkCommDevice::write(const void *bytes, std::size_t size)
{
    const auto *in = static_cast<const std::uint8_t *>(bytes);
    std::lock_guard lock(sendMutex_);
    int err = 0;
    if (owedIac_) {
        // The second half of a doubled 0xFF; the writer offers that byte
        // again, and this finishes it.
        const std::uint8_t iac = T::IAC;
        ssize_t n;
        do {
            n = ::send(fd_, &iac, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return CommResult{CommStatus::WouldBlock, 0, 0};
            return failure(errno);
        }
        owedIac_ = false;
        // Counts the 0xFF that the earlier call left out; its first half went then, its second
        // half just now.
        return CommResult{CommStatus::Ok, size > 0 ? 1u : 0u, 0};
    }
    // Answers go before the hold is checked, so the protocol keeps running while CTS or the server
    // stops the data. Even a call with size 0 flushes them.
    if (!flushControlLocked(err)) {
        if (err)
            return failure(err);
        return CommResult{CommStatus::WouldBlock, 0, 0};
    }
    if (size == 0)
        return CommResult{CommStatus::Ok, 0, 0};
    if (held_.load(std::memory_order_acquire))
        return CommResult{CommStatus::WouldBlock, 0, 0};

    const std::size_t chunk = std::min(size, kSendChunk);
    // Without a 0xFF the caller's bytes go out directly and the wire count equals the data count;
    // only a chunk that has one is copied and doubled.
    const bool escape = rfc2217() && std::memchr(in, T::IAC, chunk) != nullptr;
    const std::uint8_t *wire = in;
    std::size_t wireSize = chunk;
    if (escape) {
        scratch_.clear();
        T::encodeData(in, chunk, scratch_);
        wire = scratch_.data();
        wireSize = scratch_.size();
    }
    ssize_t n;
    do {
        n = ::send(fd_, wire, wireSize, MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return CommResult{CommStatus::WouldBlock, 0, 0};
        return failure(errno);
    }
    const auto sent = static_cast<std::size_t>(n);
    if (!escape)
        return CommResult{CommStatus::Ok, sent, 0};
    // Data bytes whose wire form went whole; a 0xFF of which only the first
    // half went is owed and counted once the rest follows.
    std::size_t cost = 0, taken = 0;
    // For 41 FF 42 the wire form is 41 FF FF 42. If 3 bytes went, 2 data bytes are taken at cost
    // 3. If 2 went, only 41 is taken at cost 1, and the one byte over is the first half of the
    // 0xFF.
    while (taken < chunk) {
        const std::size_t c = in[taken] == T::IAC ? 2 : 1;
        if (cost + c > sent)
            break;
        cost += c;
        ++taken;
    }
    if (cost < sent)
        owedIac_ = true;
    return CommResult{CommStatus::Ok, taken, 0};
}

std::size_t NetworkCommDevice::outputQueued()
{
    // What the kernel still holds unsent or unacknowledged; the server's own
    // buffer in front of its UART is out of sight.
    int queued = 0;
    // A failed query counts as nothing queued.
    if (::ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued < 0)
        return 0;
    return static_cast<std::size_t>(queued);
}

bool NetworkCommDevice::outputPending(std::size_t &bytes)
{
    // The socket's send queue holds what is unsent and what the server has
    // not acknowledged (SIOCOUTQ). Once the connection is reset or timed
    // out the kernel empties it, and those bytes never arrived: the count
    // must not jump to "all delivered" then. Counted in wire bytes (a
    // doubled 0xFF, our telnet answers), so it errs on the side of less
    // delivered. What the server has taken but not yet put on its line is
    // out of sight.
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
        (info.tcpi_state != TCP_ESTABLISHED && info.tcpi_state != TCP_CLOSE_WAIT))
        return false;
    int queued = 0;
    if (::ioctl(fd_, SIOCOUTQ, &queued) != 0 || queued < 0)
        return false;
    bytes = static_cast<std::size_t>(queued);
    return true;
}

void NetworkCommDevice::purgeInput()
{
    std::lock_guard lock(inputMutex_);
    // early_ and earlyPos_ are reset together under the lock; a position left beyond the emptied
    // buffer would make the count of waiting bytes wrap around.
    early_.clear();
    earlyPos_ = 0;
    codec_.discardInput();
}

void NetworkCommDevice::purgeOutput()
{
    // No data wait here: what the kernel has taken is on its way, as what a
    // USB adapter has taken is. Asking the server to drop what it holds
    // (PURGE-DATA) would cut off the end of a program the machine is still
    // being sent when the port is opened again.
}

// The server's byte is masked with the MS_ flags without translation, which relies on both using
// the same bit positions.
bool NetworkCommDevice::modemStatus(ModemStatus &status) const
{
    if (!modemStateKnown())
        return false;
    // Reported by the server as it changes; no counts come with it.
    status.lines = modemState() & (MS_CTS_ON | MS_DSR_ON | MS_RING_ON | MS_RLSD_ON);
    status.transitions = 0;
    return true;
}

QString NetworkCommDevice::describeLoss(const CommResult &r) const
{
    // Ok reaches here from a read that returned no bytes, which means the server ended the stream
    // in the normal way.
    if (r.status == CommStatus::Ok)
        return QStringLiteral("the server closed the connection");
    switch (r.error) {
    case ECONNRESET:
    case EPIPE:
        return QStringLiteral("the connection was reset (%1)").arg(systemErrorText(r.error));
    case ETIMEDOUT:
        return QStringLiteral("the server stopped answering (%1)").arg(systemErrorText(r.error));
    default:
        return CommDevice::describeLoss(r);
    }
}

// Blocks the calling thread for the whole duration.
bool NetworkCommDevice::sendBreak(std::chrono::milliseconds duration)
{
    if (!rfc2217())
        return false;
    std::vector<std::uint8_t> on, off;
    {
        std::lock_guard lock(inputMutex_);
        codec_.sendComPort(T::SET_CONTROL, T::CONTROL_BREAK_ON);
        // Each swap takes one command out and leaves the codec's queue empty; left together, break
        // on and off would go out at once with no time between them.
        on.swap(codec_.control());
        codec_.sendComPort(T::SET_CONTROL, T::CONTROL_BREAK_OFF);
        off.swap(codec_.control());
    }
    queueControl(on);
    // No lock is held while sleeping, so the reader and writer keep running during the break.
    std::this_thread::sleep_for(duration);
    queueControl(off);
    return true;
}
