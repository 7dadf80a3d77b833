// ctest-labels: threads
// The relay under sustained load: two far devices send at once, each to the
// other, through the program's two relay ports, with both monitor windows
// showing the traffic and the first one logging it. Nothing may be lost,
// doubled or reordered (the far ends read on past the expected size, so a
// tail sent twice shows), every line-ending byte must be counted by its
// monitor, its log must hold exactly the lines the traffic makes, and
// memory must stay flat: the log is on disk.
// KESCOMM_SOAK_MB sets the size of each direction (20 here, 1 in the
// sanitizer builds; the long run uses 1024).
#include "monitor/monitor_window.h"
#include "monitor/time_stamp.h"
#include "serial/serial_port.h"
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

// The monitor log of a stream whose every byte came as a block of its own
// (as the relay ports deliver them), with the line stamps pinned to
// `stamp`: made piece by piece, so a log of any size is checked without
// holding it.
class ExpectedLog
{
public:
    ExpectedLog(std::uint32_t seed, std::int64_t bytes, QByteArray stamp)
        : traffic_(seed), left_(bytes), stamp_(std::move(stamp))
    {
    }
    // Completed lines, CR LF each, until at least `want` bytes are ready or
    // the stream has ended.
    QByteArray take(qsizetype want)
    {
        static const char *const names[28] = {"NULL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK",
                                              "BEL",  "BS",  "HT",  "LF",  "VT",  "FF",  "CR",
                                              "SO",   "SI",  "DLE", "DC1", "DC2", "DC3", "DC4",
                                              "NAK",  "SYN", "ETB", "CAN", "EM",  "SUB", "ESC"};
        while (ready_.size() < want && left_ > 0) {
            const auto b = static_cast<unsigned char>(nextByte());
            if (line_.isEmpty())
                line_ = stamp_;
            if (b >= 28 && b < 128) {
                line_ += char(b);
                continue;
            }
            line_ += "[$" + QByteArray::number(b, 16).toUpper().rightJustified(2, '0');
            if (b < 28)
                line_ += QByteArray("-") + names[b];
            line_ += "]";
            // CR LF is one line end.
            if (b == '\r' && left_ > 0 && peek() == '\n')
                continue;
            ready_ += line_ + "\r\n";
            line_.clear();
        }
        const QByteArray out = ready_.left(want);
        ready_.remove(0, out.size());
        return out;
    }

private:
    char peek()
    {
        if (!peeked_) {
            peekedByte_ = traffic_.next();
            peeked_ = true;
        }
        return peekedByte_;
    }
    char nextByte()
    {
        const char c = peek();
        peeked_ = false;
        --left_;
        return c;
    }

    Traffic traffic_;
    bool peeked_ = false;
    char peekedByte_ = 0;
    std::int64_t left_;
    QByteArray stamp_;
    QByteArray line_, ready_;
};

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
    // Set once everything should have arrived: the far end stops reading
    // when the line has been quiet for a while, not at the expected size.
    std::atomic<bool> quiet{false};
    std::atomic<std::int64_t> firstBad{-1};
    std::atomic<bool> failed{false};
    std::int64_t lineEnds = 0; // of what was sent; read after join
    char lastSent = 0;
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
                    // CR LF is one line end.
                    lineEnds += endsMonitorLine(buf[i]) && !(buf[i] == '\n' && lastSent == '\r');
                    lastSent = buf[i];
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
            while (!stop) {
                pollfd p{to, POLLIN, 0};
                if (::poll(&p, 1, 100) <= 0) {
                    if (quiet)
                        return;
                    continue;
                }
                const ssize_t n = ::read(to, buf, sizeof buf);
                if (n < 0 && (errno == EAGAIN || errno == EINTR))
                    continue;
                if (n <= 0) {
                    failed = true;
                    return;
                }
                for (ssize_t i = 0; i < n && checked + i < total; ++i) {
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
    void joinWriter() { writer.join(); }
    void joinReader() { reader.join(); }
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
    const qint64 pinned = 1735135402000;
    firstMonitor()->Clock = [pinned] { return pinned; };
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
    const bool done =
        warm &&
        waitUntil(
            [&] { return (ab.checked >= size && ba.checked >= size) || ab.failed || ba.failed; },
            deadline);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    if (!done)
        stop = true;
    ab.joinWriter();
    ba.joinWriter();
    // Everything handed on has gone out and every block has been shown;
    // whatever reaches a far end after this came twice.
    const bool drained = done && waitUntil([&] {
                             return firstPort()->PendingWriteBytes() == 0 &&
                                    secondPort()->PendingWriteBytes() == 0 &&
                                    firstPort()->PendingReceiveBlocks() == 0 &&
                                    secondPort()->PendingReceiveBlocks() == 0;
                         });
    ab.quiet = true;
    ba.quiet = true;
    ab.joinReader();
    ba.joinReader();
    stop = true;
    ASSERT_TRUE(done) << "relayed " << ab.checked << " and " << ba.checked << " of " << size;
    EXPECT_TRUE(drained);
    EXPECT_FALSE(ab.failed || ba.failed);
    EXPECT_EQ(ab.firstBad, -1) << "first wrong byte from the first device";
    EXPECT_EQ(ba.firstBad, -1) << "first wrong byte from the second device";
    EXPECT_EQ(ab.checked, size) << "the second device got more than was sent";
    EXPECT_EQ(ba.checked, size) << "the first device got more than was sent";

    // Every byte went through its monitor's display path too.
    ASSERT_TRUE(waitUntil([&] {
        return firstMonitor()->ReceivedCount() == ab.lineEnds &&
               secondMonitor()->ReceivedCount() == ba.lineEnds;
    }));
    // A line that ended on the stream's last byte, a CR, is logged with the
    // next byte or the save.
    EXPECT_EQ(firstMonitor()->LogLines.count(), ab.lineEnds - (ab.lastSent == '\r' ? 1 : 0));
    const long rssEnd = residentKiB();
    firstMonitor()->StopButton->click(); // Stop saves the log
    const qint64 logEnd = QFile(logName).size();
    ASSERT_GT(logEnd, size) << "the log holds every byte rendered";

    // The log, piece by piece against the lines the traffic makes.
    QFile log(logName);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    ExpectedLog expected(1, size, TimeStampText().stamp(pinned).toLatin1());
    for (qint64 at = 0;;) {
        const QByteArray got = log.read(1 << 20);
        const QByteArray want = expected.take(qMax<qsizetype>(got.size(), 1));
        if (got != want) {
            qsizetype i = 0;
            while (i < got.size() && i < want.size() && got[i] == want[i])
                ++i;
            ADD_FAILURE() << "the log differs at byte " << at + i << " of " << logEnd;
            break;
        }
        if (got.isEmpty())
            break;
        at += got.size();
    }

    const long growthKiB = rssEnd - rssWarm;
    std::printf("soak: %lld MB each way in %.1f s (%.2f MB/s each way); RSS warm %ld KiB, end %ld "
                "KiB (grown %ld KiB); log %lld KiB\n",
                static_cast<long long>(size >> 20), seconds, (size / 1e6) / seconds, rssWarm,
                rssEnd, growthKiB, static_cast<long long>(logEnd / 1024));
    // ASan holds freed memory back on purpose (its quarantine): resident
    // memory says nothing there.
    if (!kSanitized) {
        EXPECT_LT(growthKiB, 64 * 1024) << "memory grows with the traffic";
    }
}

} // namespace
