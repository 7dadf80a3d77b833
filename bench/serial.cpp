// Throughput and idle cost of the serial port component over ptys.
//
//   serial_raw_pty_read_rate   reference: poll + 4 KiB reads straight from the
//                              pty, no port component (same run, same sizes)
//   serial_receive_rate        bytes delivered through OnReceiveData, one
//                              call per byte, from a pty
//   serial_receive_ratio       serial_receive_rate / serial_raw_pty_read_rate
//   serial_write_rate          bytes put on a pty from WriteCommData blocks
//                              of one byte each
//   serial_idle_cpu            CPU time of the whole process while one port
//                              sits open and idle for 10 s
//   serial_held_cpu            the same while the port's output is held by
//                              XOFF from the far side with data queued (5 s):
//                              a held writer must sleep, not spin
#include "serial/serial_port.h"
#include "support/pty_pair.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

using Clock = std::chrono::steady_clock;
using testsupport::PtyPair;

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

// Feeds `total` bytes into the far side of `pty` from a thread of its own.
std::thread feed(PtyPair &pty, std::size_t total)
{
    return std::thread([&pty, total] {
        std::vector<char> chunk(65536);
        for (std::size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = static_cast<char>(i * 7 + 1);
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

double rawPtyReadRate(std::size_t total)
{
    PtyPair pty;
    const int fd = ::open(pty.portName().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    const auto start = Clock::now();
    std::thread feeder = feed(pty, total);
    std::size_t got = 0;
    char buffer[4096];
    while (got < total) {
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 1000);
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            got += static_cast<std::size_t>(n);
    }
    const double rate = double(total) / seconds(Clock::now() - start);
    feeder.join();
    ::close(fd);
    return rate;
}

double receiveRate(std::size_t total)
{
    PtyPair pty;
    SerialPort port;
    port.setNewComport(pty.portName());
    port.setBaudRate(BaudRateChoice::Baud256000);
    port.setDataBits(DataBitsChoice::Bits8);
    std::size_t got = 0;
    bool oneByteBlocks = true;
    QEventLoop loop;
    port.OnReceiveData = [&](const void *, std::uint16_t length) {
        oneByteBlocks = oneByteBlocks && length == 1;
        got += length;
        if (got >= total)
            loop.quit();
    };
    port.StartComm();
    const auto start = Clock::now();
    std::thread feeder = feed(pty, total);
    loop.exec();
    const double rate = double(got) / seconds(Clock::now() - start);
    feeder.join();
    port.StopComm();
    if (!oneByteBlocks)
        std::fprintf(stderr, "serial bench: a receive block was longer than one byte\n");
    return rate;
}

double writeRate(std::size_t total)
{
    PtyPair pty;
    SerialPort port;
    port.setNewComport(pty.portName());
    port.setBaudRate(BaudRateChoice::Baud256000);
    port.setDataBits(DataBitsChoice::Bits8);
    port.StartComm();
    std::atomic<std::size_t> received{0};
    std::thread drain([&] {
        char buffer[65536];
        while (received.load() < total) {
            pollfd p{pty.peerFd(), POLLIN, 0};
            ::poll(&p, 1, 100);
            const ssize_t n = ::read(pty.peerFd(), buffer, sizeof buffer);
            if (n > 0)
                received += static_cast<std::size_t>(n);
        }
    });
    const auto start = Clock::now();
    for (std::size_t i = 0; i < total; ++i) {
        const char c = static_cast<char>(i);
        port.WriteCommData(&c, 1);
    }
    drain.join();
    const double rate = double(total) / seconds(Clock::now() - start);
    port.StopComm();
    return rate;
}

double processCpuMs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

double idleCpuMs(std::chrono::milliseconds idle)
{
    PtyPair pty;
    SerialPort port;
    port.setNewComport(pty.portName());
    port.StartComm();
    QEventLoop loop;
    QTimer::singleShot(idle, &loop, &QEventLoop::quit);
    const double before = processCpuMs();
    loop.exec();
    const double used = processCpuMs() - before;
    port.StopComm();
    return used;
}

double heldCpuMs(std::chrono::milliseconds held)
{
    PtyPair pty;
    SerialPort port;
    port.setNewComport(pty.portName());
    port.StartComm();
    pty.enablePortIxon();
    QEventLoop loop;
    // XOFF, then a byte that arrives only once the line has taken the XOFF.
    port.OnReceiveData = [&](const void *, std::uint16_t) { loop.quit(); };
    pty.writePeer("\x13M");
    loop.exec();
    const std::vector<char> data(100000, 'x');
    for (std::size_t at = 0; at < data.size(); at += 1000)
        port.WriteCommData(data.data() + at, 1000);
    QTimer::singleShot(held, &loop, &QEventLoop::quit);
    const double before = processCpuMs();
    loop.exec();
    const double used = processCpuMs() - before;
    if (port.PendingWriteBytes() == 0)
        std::fprintf(stderr, "serial bench: output was not held\n");
    port.StopComm();
    return used;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    constexpr std::size_t kReceive = 16u << 20;
    constexpr std::size_t kWrite = 16u << 20;

    const double raw = rawPtyReadRate(kReceive);
    report("serial_raw_pty_read_rate", raw, "bytes/s");
    const double received = receiveRate(kReceive);
    report("serial_receive_rate", received, "bytes/s");
    std::printf("BENCH serial_receive_ratio %.3f x\n", received / raw);
    report("serial_write_rate", writeRate(kWrite), "bytes/s");
    std::printf("BENCH serial_idle_cpu %.1f ms\n", idleCpuMs(std::chrono::seconds(10)));
    std::printf("BENCH serial_held_cpu %.1f ms\n", heldCpuMs(std::chrono::seconds(5)));
    return 0;
}
