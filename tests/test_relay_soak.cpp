// The relay under sustained load: two far devices send at once, each to the
// other, through the program's two relay ports, with both monitor windows
// showing the traffic and the first one logging it. Nothing may be lost,
// doubled or reordered, every line-ending byte must be counted by its
// monitor, and memory must not grow beyond what the log itself holds.
// KESCOMM_SOAK_MB sets the size of each direction (20 here, 1 in the
// sanitizer builds; the long run uses 1024).
#include "monitor/ruduvov1.h"
#include "serial/rezovov32.h"
#include "support/relay_fixture.h"
#include "support/wait.h"
#include "widgets/flat_button.h"

#include <QFile>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <thread>
#include <unistd.h>

using namespace testsupport;

namespace
{

// A shop's traffic, byte by byte from a seed: mostly program text in lines
// of about 30 characters ending CR LF, now and then any byte value at all
// (0x11 and 0x13 included). Byte-at-a-time, so writer and checker agree
// whatever chunks the line cuts the stream into.
class Traffic
{
public:
    explicit Traffic(std::uint32_t seed) : state_(seed * 2654435761u + 1) {}
    char next()
    {
        const std::uint32_t r = step();
        if (pendingLf_) {
            pendingLf_ = false;
            return '\n';
        }
        if ((r & 63) == 0)
            return static_cast<char>(r >> 24);
        if (++column_ > 20 + int(r >> 28)) {
            column_ = 0;
            pendingLf_ = true;
            return '\r';
        }
        static const char text[] = "GXYZFMNST0123456789.- ";
        return text[(r >> 8) % (sizeof text - 1)];
    }

private:
    std::uint32_t step()
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    std::uint32_t state_;
    int column_ = 0;
    bool pendingLf_ = false;
};

bool endsMonitorLine(char c)
{
    const auto b = static_cast<unsigned char>(c);
    return b < 28 || b > 127;
}

long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// One direction: a thread that sends `total` bytes into `from`, and one
// that takes what arrives at `to` and checks it against the same traffic.
struct Direction {
    Direction(int fromFd, int toFd, std::uint32_t trafficSeed, std::int64_t bytes)
        : from(fromFd), to(toFd), seed(trafficSeed), total(bytes)
    {
    }
    int from, to;
    std::uint32_t seed;
    std::int64_t total;
    std::atomic<std::int64_t> sent{0}, checked{0};
    std::atomic<std::int64_t> firstBad{-1};
    std::atomic<bool> failed{false};
    std::int64_t lineEnds = 0; // of what was sent; read after join
    std::thread writer, reader;

    void start(const std::atomic<bool> &stop)
    {
        writer = std::thread([this, &stop] {
            Traffic traffic(seed);
            char buf[4096];
            while (sent < total && !stop) {
                const auto n = std::min<std::int64_t>(sizeof buf, total - sent);
                for (int i = 0; i < n; ++i) {
                    buf[i] = traffic.next();
                    lineEnds += endsMonitorLine(buf[i]);
                }
                for (std::int64_t at = 0; at < n && !stop;) {
                    const ssize_t w = ::write(from, buf + at, static_cast<size_t>(n - at));
                    if (w > 0) {
                        at += w;
                    } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
                        failed = true;
                        return;
                    } else {
                        pollfd p{from, POLLOUT, 0};
                        ::poll(&p, 1, 100);
                    }
                }
                sent += n;
            }
        });
        reader = std::thread([this, &stop] {
            Traffic expected(seed);
            char buf[65536];
            while (checked < total && !stop) {
                pollfd p{to, POLLIN, 0};
                if (::poll(&p, 1, 100) <= 0)
                    continue;
                const ssize_t n = ::read(to, buf, sizeof buf);
                if (n < 0 && (errno == EAGAIN || errno == EINTR))
                    continue;
                if (n <= 0) {
                    failed = true;
                    return;
                }
                for (ssize_t i = 0; i < n; ++i) {
                    if (buf[i] != expected.next() && firstBad < 0)
                        firstBad = checked + i;
                }
                checked += n;
            }
        });
    }
    void join()
    {
        writer.join();
        reader.join();
    }
};

// The sanitizer builds run this for races and leaks, not for endurance; a
// few megabytes cover every path at their speed.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int kDefaultMegabytes = 1;
constexpr bool kSanitized = true;
#else
constexpr int kDefaultMegabytes = 20;
constexpr bool kSanitized = false;
#endif

class RelaySoak : public RelayFixture
{
};

TEST_F(RelaySoak, BothWaysAtOnceNothingLostAndMemoryFlat)
{
    const char *mb = std::getenv("KESCOMM_SOAK_MB");
    const std::int64_t size =
        std::int64_t(mb && std::atoi(mb) > 0 ? std::atoi(mb) : kDefaultMegabytes) << 20;

    startWithPorts();
    const QString logName = dir.filePath(QStringLiteral("first.log"));
    dialogs.fileNames.push_back(logName);
    firstMonitor()->SaveButt->click(); // logging on
    ASSERT_EQ(firstMonitor()->LogFileName, logName);
    ASSERT_TRUE(startMonitor(firstMonitor()));
    ASSERT_TRUE(startMonitor(secondMonitor()));

    std::atomic<bool> stop{false};
    Direction ab(a->peerFd(), b->peerFd(), 1, size);
    Direction ba(b->peerFd(), a->peerFd(), 2, size);
    const auto began = std::chrono::steady_clock::now();
    ab.start(stop);
    ba.start(stop);

    // Memory once everything is warm: both directions a tenth through.
    const auto deadline = std::chrono::milliseconds(60000 + size / 250); // 0.25 MB/s at worst
    const bool warm = waitUntil(
        [&] { return std::min(ab.checked, ba.checked) >= size / 10 || ab.failed || ba.failed; },
        deadline);
    const long rssWarm = residentKiB();
    const double warmShare = double(ab.checked) / double(size);
    const bool done =
        warm &&
        waitUntil(
            [&] { return (ab.checked >= size && ba.checked >= size) || ab.failed || ba.failed; },
            deadline);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    stop = true;
    ab.join();
    ba.join();
    ASSERT_TRUE(done) << "relayed " << ab.checked << " and " << ba.checked << " of " << size;
    EXPECT_FALSE(ab.failed || ba.failed);
    EXPECT_EQ(ab.firstBad, -1) << "first wrong byte from the first device";
    EXPECT_EQ(ba.firstBad, -1) << "first wrong byte from the second device";
    EXPECT_EQ(ab.checked, size);
    EXPECT_EQ(ba.checked, size);

    // Every byte went through its monitor's display path too.
    ASSERT_TRUE(waitUntil([&] {
        return firstMonitor()->ReceivedCount == ab.lineEnds &&
               secondMonitor()->ReceivedCount == ba.lineEnds;
    }));
    EXPECT_EQ(firstMonitor()->LogLines.count(), ab.lineEnds);
    const long rssEnd = residentKiB();
    firstMonitor()->FlatSpeedButton2->click(); // Stop saves the log
    const qint64 logEnd = QFile(logName).size();
    ASSERT_GT(logEnd, size) << "the log holds every byte rendered";
    // What memory grew by beyond the log the monitor keeps (by design the
    // whole log stays in memory, to be written whole at every save). The
    // log grows evenly with the traffic, so its size at warm-up follows
    // from the share relayed by then.
    const long logGrowthKiB = long(double(logEnd) * (1.0 - warmShare) / 1024);
    const long otherGrowthKiB = (rssEnd - rssWarm) - logGrowthKiB;
    std::printf("soak: %lld MB each way in %.1f s (%.2f MB/s each way); RSS warm %ld KiB, end %ld "
                "KiB; log %lld KiB, of it grown since warm-up %ld KiB; growth beside the log "
                "%ld KiB\n",
                static_cast<long long>(size >> 20), seconds, (size / 1e6) / seconds, rssWarm,
                rssEnd, static_cast<long long>(logEnd / 1024), logGrowthKiB, otherGrowthKiB);
    // ASan holds freed memory back on purpose (its quarantine): resident
    // memory says nothing there.
    if (!kSanitized) {
        EXPECT_LT(otherGrowthKiB, 64 * 1024) << "memory grows beside the log";
    }
}

} // namespace
