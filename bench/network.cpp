// Throughput of network ports through ser2net on loopback, in front of a
// pty, for telnet with RFC 2217 and for raw TCP.
//
//   network_raw_socket_read_rate  reference: a plain TCP client reading
//                                 from ser2net's raw port (same run, same
//                                 size), no port component
//   network_<kind>_receive_rate   bytes fed into the pty's far side and
//                                 delivered through OnReceiveData (one call
//                                 per byte, as from a tty)
//   network_<kind>_send_rate      bytes handed to WriteCommData in 4 KiB
//                                 blocks until the pty's far side has read
//                                 all of them
// <kind> is rfc2217 or tcp. Data are every byte value in turn, so the
// telnet side doubles one byte in 256.
#include "serial/serial_port.h"
#include "support/pty_pair.h"
#include "support/server_process.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using Clock = std::chrono::steady_clock;
using testsupport::PtyPair;
using testsupport::ServerProcess;

namespace
{

void report(const char *name, double value, const char *unit)
{
    std::printf("BENCH %s %.0f %s\n", name, value, unit);
    std::fflush(stdout);
}

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

std::vector<char> pattern(std::size_t size)
{
    std::vector<char> out(size);
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<char>(i);
    return out;
}

std::thread feed(PtyPair &pty, std::size_t total)
{
    return std::thread([&pty, total] {
        const std::vector<char> chunk = pattern(65536);
        std::size_t sent = 0;
        while (sent < total) {
            const std::size_t n = std::min(chunk.size(), total - sent);
            const ssize_t w = ::write(pty.peerFd(), chunk.data(), n);
            if (w > 0) {
                sent += static_cast<std::size_t>(w);
                continue;
            }
            pollfd p{pty.peerFd(), POLLOUT, 0};
            ::poll(&p, 1, 1000);
        }
    });
}

std::uint16_t portOf(const QString &address)
{
    return static_cast<std::uint16_t>(address.section(QLatin1Char(':'), -1).toUInt());
}

double rawSocketReadRate(std::size_t total)
{
    PtyPair pty;
    auto server = ServerProcess::ser2net({{pty.portName(), false}}, /*bulk=*/true);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(portOf(server->address()));
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        std::fprintf(stderr, "network bench: cannot connect to ser2net\n");
        ::close(fd);
        return 0;
    }
    // ser2net opens the pty once the connection is there; a byte that
    // comes through says it has.
    pollfd first{fd, POLLIN, 0};
    std::vector<char> buffer(65536);
    for (;;) {
        pty.writePeer("x");
        if (::poll(&first, 1, 100) > 0 && ::recv(fd, buffer.data(), buffer.size(), 0) > 0)
            break;
    }
    const auto start = Clock::now();
    std::thread feeder = feed(pty, total);
    std::size_t got = 0;
    while (got < total) {
        if (::poll(&first, 1, 5000) == 0)
            break; // bytes lost: the figure shows it
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n > 0)
            got += static_cast<std::size_t>(n);
        else if (n == 0)
            break;
    }
    const double rate = double(got) / seconds(Clock::now() - start);
    feeder.join();
    ::close(fd);
    return rate;
}

double receiveRate(bool rfc2217, std::size_t total)
{
    PtyPair pty;
    auto server = ServerProcess::ser2net({{pty.portName(), rfc2217}}, /*bulk=*/true);
    SerialPort port;
    port.setNewComport(server->address());
    port.setBaudRate(BaudRateChoice::Baud256000);
    port.setDataBits(DataBitsChoice::Bits8);
    std::size_t got = 0;
    QEventLoop loop;
    port.OnReceiveData = [&](const void *, std::uint16_t length) {
        got += length;
        if (got >= total)
            loop.quit();
    };
    port.StartComm();
    // The server has the pty open once a byte comes through.
    QTimer ping;
    QObject::connect(&ping, &QTimer::timeout, [&] { pty.writePeer("x"); });
    ping.start(100);
    while (got == 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    ping.stop();
    QCoreApplication::processEvents();
    got = 0;
    // Bytes lost would leave the loop waiting: a long silence ends it.
    QTimer silence;
    std::size_t seen = 0;
    QObject::connect(&silence, &QTimer::timeout, [&] {
        if (got == seen)
            loop.quit();
        seen = got;
    });
    silence.start(5000);
    const auto start = Clock::now();
    std::thread feeder = feed(pty, total);
    loop.exec();
    const double rate = double(got) / seconds(Clock::now() - start);
    feeder.join();
    port.StopComm();
    return rate;
}

double sendRate(bool rfc2217, std::size_t total)
{
    PtyPair pty;
    auto server = ServerProcess::ser2net({{pty.portName(), rfc2217}}, /*bulk=*/true);
    SerialPort port;
    port.setNewComport(server->address());
    port.setBaudRate(BaudRateChoice::Baud256000);
    port.setDataBits(DataBitsChoice::Bits8);
    port.StartComm();
    std::atomic<std::size_t> received{0};
    std::thread drain([&] {
        std::vector<char> buffer(65536);
        while (received.load() < total) {
            pollfd p{pty.peerFd(), POLLIN, 0};
            ::poll(&p, 1, 100);
            const ssize_t n = ::read(pty.peerFd(), buffer.data(), buffer.size());
            if (n > 0)
                received += static_cast<std::size_t>(n);
        }
    });
    const std::vector<char> block = pattern(4096);
    const auto start = Clock::now();
    std::size_t queued = 0;
    while (queued < total) {
        // Bounded as a send is: the backlog waits at 1 MiB with events running.
        while (port.PendingWriteBytes() > (1 << 20))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        port.WriteCommData(block.data(), static_cast<std::uint16_t>(block.size()));
        queued += block.size();
    }
    drain.join();
    const double rate = double(total) / seconds(Clock::now() - start);
    port.StopComm();
    return rate;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (!ServerProcess::ser2netAvailable()) {
        std::fprintf(stderr, "network bench: ser2net is not installed\n");
        return 1;
    }
    constexpr std::size_t kTotal = 64u << 20;
    report("network_raw_socket_read_rate", rawSocketReadRate(kTotal), "bytes/s");
    report("network_rfc2217_receive_rate", receiveRate(true, kTotal), "bytes/s");
    report("network_tcp_receive_rate", receiveRate(false, kTotal), "bytes/s");
    report("network_rfc2217_send_rate", sendRate(true, kTotal), "bytes/s");
    report("network_tcp_send_rate", sendRate(false, kTotal), "bytes/s");
    return 0;
}
