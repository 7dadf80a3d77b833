// A monitor logging for a long time: the log lives on disk, not in memory,
// every line of it is saved in order, and a full disk under the spool costs
// the log's growth, never the relay or what was logged before.
#include "monitor/monitor_window.h"
#include "monitor/time_stamp.h"
#include "support/monitor_fixture.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "widgets/flat_button.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/mount.h>

using namespace testsupport;

namespace
{

// What a relay port hands a busy monitor: one block per line, program text
// ending in CR LF, now and then a line that a byte the monitor names ends.
QByteArray sourceBlock(int i)
{
    QByteArray b = "N" + QByteArray::number(i) + " G01 X" + QByteArray::number(i % 977) + ".5 Y-" +
                   QByteArray::number(i % 311) + " F250";
    if (i % 7 == 0)
        return b + char(0x80 + i % 128);
    return b + "\r\n";
}

// The line the monitor logs for block i, as the in-memory log held it.
QByteArray expectedLine(int i, const QByteArray &stamp)
{
    QByteArray b = stamp + "N" + QByteArray::number(i) + " G01 X" + QByteArray::number(i % 977) +
                   ".5 Y-" + QByteArray::number(i % 311) + " F250";
    if (i % 7 == 0)
        return b + QByteArray("[$") + QByteArray::number(0x80 + i % 128, 16).toUpper() + "]\r\n";
    return b + "[$0D-CR][$0A-LF]\r\n";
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

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int kDefaultLogMegabytes = 8;
constexpr bool kSanitized = true;
#else
constexpr int kDefaultLogMegabytes = 96;
constexpr bool kSanitized = false;
#endif

class MonitorSpool : public MonitorFixture
{
};

TEST_F(MonitorSpool, ALogFarLargerThanTheMemoryItMayTakeIsSavedLineByLine)
{
    const char *mb = std::getenv("KESCOMM_SPOOL_TEST_MB");
    const qint64 logSize = qint64(mb && std::atoi(mb) > 0 ? std::atoi(mb) : kDefaultLogMegabytes)
                           << 20;
    auto m = makeMonitor();
    const QByteArray stamp = TimeStampText().stamp(clock).toLatin1();
    const QString log = dir.filePath("weekend.txt");
    dialogs.fileNames.push_back(log);
    m->SaveButt->click();

    qint64 grown = 0;
    int lines = 0;
    long rssWarm = -1;
    while (grown < logSize) {
        m->AddReceivedData(sourceBlock(lines));
        grown += expectedLine(lines, stamp).size();
        ++lines;
        if (lines % 4096 == 0) {
            m->FlushDisplay(); // as the window's timer would
            if (rssWarm < 0 && grown > (4 << 20))
                rssWarm = residentKiB();
        }
    }
    const long rssFull = residentKiB();
    EXPECT_EQ(m->LogLines.count(), lines);
    const QString spool = m->LogLines.spoolFileName();
    EXPECT_GT(QFile(spool).size(), logSize - (1 << 20)) << "the lines are on disk";
    if (!kSanitized) {
        EXPECT_LT(rssFull - rssWarm, logSize / 1024 / 8)
            << "grew by " << rssFull - rssWarm << " KiB for a log of " << logSize / 1024 << " KiB";
    }

    m->SaveButt->click(); // up: saves
    ASSERT_EQ(m->SavingTo->text(), "Not Logging");
    QFile saved(log);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    int at = 0;
    for (; !saved.atEnd(); ++at) {
        const QByteArray line = saved.readLine();
        const QByteArray want = expectedLine(at, stamp);
        if (line != want) {
            ADD_FAILURE() << "line " << at << ": " << line.toStdString() << " instead of "
                          << want.toStdString();
            break;
        }
    }
    EXPECT_EQ(at, lines) << "every line once, nothing after the last";
    EXPECT_EQ(saved.size(), grown);
    m.reset();
    EXPECT_FALSE(QFile::exists(spool)) << "the spool goes with its window";
}

// A tmpfs of its own for the cache folder, when the test may mount one.
class SmallDisk
{
public:
    explicit SmallDisk(const QString &path) : path_(path)
    {
        QDir().mkpath(path_);
        mounted_ = ::mount("tmpfs", path_.toLocal8Bit().constData(), "tmpfs", 0,
                           "size=256k,mode=0700") == 0;
        error_ = mounted_ ? 0 : errno;
    }
    ~SmallDisk()
    {
        if (mounted_)
            ::umount2(path_.toLocal8Bit().constData(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    int error() const { return error_; }

private:
    QString path_;
    bool mounted_ = false;
    int error_ = 0;
};

TEST_F(MonitorSpool, AFullDiskIsToldOnceAndTheMonitorGoesOnWithWhatWasSpooled)
{
    SmallDisk disk(dir.filePath("cache"));
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(disk.error());
    const QByteArray savedCache = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", dir.filePath("cache").toLocal8Bit());
    auto m = makeMonitor();
    qputenv("XDG_CACHE_HOME", savedCache);
    const QByteArray stamp = TimeStampText().stamp(clock).toLatin1();
    const QString log = dir.filePath("log.txt");
    dialogs.fileNames.push_back(log);
    m->SaveButt->click();

    // Four times what the disk holds.
    int lines = 0;
    for (qint64 grown = 0; grown < (1 << 20); ++lines) {
        m->AddReceivedData(sourceBlock(lines));
        grown += expectedLine(lines, stamp).size();
    }
    ASSERT_TRUE(m->LogLines.failed());
    const int logged = m->LogLines.count();
    EXPECT_LT(logged, lines);
    // The box waits for the event loop, and comes once.
    ASSERT_TRUE(waitUntil([&] { return !dialogs.texts("error").isEmpty(); }));
    for (int i = 0; i < 100; ++i)
        m->AddReceivedData(sourceBlock(lines++));
    QCoreApplication::processEvents();
    const QStringList told = dialogs.texts("error");
    ASSERT_EQ(told.size(), 1);
    EXPECT_EQ(told[0], "Cannot write the monitor log in " + dir.filePath("cache/kescomm") + ".");
    EXPECT_TRUE(dialogs.shown.back().detail.contains("No space left on device"))
        << dialogs.shown.back().detail.toStdString();
    // Lines go on being counted, and the log keeps what it has.
    EXPECT_EQ(m->ReceivedCount(), lines);
    EXPECT_EQ(m->LogLines.count(), logged);
    EXPECT_TRUE(QFile::exists(m->LogLines.spoolFileName()));

    m->SaveButt->click(); // up: saves
    QByteArray expected;
    for (int i = 0; i < logged; ++i)
        expected += expectedLine(i, stamp);
    EXPECT_TRUE(readFile(log) == expected)
        << readFile(log).size() << " bytes saved of " << expected.size();
}

} // namespace
