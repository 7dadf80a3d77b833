// The monitor log: the lines with CR LF, written whole, never half, and
// kept in a spool file on disk meanwhile.
#include "monitor/log_spool.h"
#include "os/app_error.h"
#include "support/qt_printers.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <gtest/gtest.h>

#include <cerrno>

using testsupport::readFile;
using testsupport::writeFile;

// Holds LogSpool to two promises: saveTo() and bytes() give back the lines it took, in order with
// CR LF, and the spool file lives no longer than its log. The first three tests look only at
// results, as a caller sees them. The later ones look at the spool file, its folder and its
// failures, with FillingSpool playing the full disk through the factory given to the constructor.
// Once spooling has failed, append() takes no more lines, yet saveTo() still writes those taken
// before.
TEST(LogLines, WritesEveryLineWithCrLfAndReplacesTheFileWhole)
{
    testsupport::ScopedTempDir dir;
    const QString file = dir.filePath("log.txt");
    writeFile(file, QByteArray(5000, 'x')); // longer than what replaces it
    LogSpool log;
    log.append("AB[$0D-CR]");
    log.append("<1 Mar 2025 08:00:59>\x1f\x7f[$0A-LF]");
    log.append("");
    log.saveTo(file);
    EXPECT_EQ(readFile(file), "AB[$0D-CR]\r\n<1 Mar 2025 08:00:59>\x1f\x7f[$0A-LF]\r\n\r\n");
    EXPECT_EQ(log.count(), 3);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({"log.txt"}))
        << "no temporary file is left behind";
}

TEST(LogLines, KeepsLinesInOrderAcrossItsStorageChunks)
{
    testsupport::ScopedTempDir dir;
    LogSpool log;
    QByteArray expected;
    for (int i = 0; i < 200000; ++i) {
        const QString line = QString("line %1 ").arg(i).repeated(1 + i % 3);
        log.append(line);
        expected += line.toLatin1() + "\r\n";
    }
    ASSERT_GT(expected.size(), 3 << 20);
    log.saveTo(dir.filePath("big.txt"));
    EXPECT_EQ(readFile(dir.filePath("big.txt")), expected);
    // Read after the save, so saving must leave the log's own lines in place.
    EXPECT_EQ(log.bytes(), expected);
}

TEST(LogLines, AFileThatCannotBeWrittenIsReportedAndTheOldLogStays)
{
    testsupport::ScopedTempDir dir;
    LogSpool log;
    log.append("new");

    const QString readOnly = dir.filePath("kept.txt");
    writeFile(readOnly, "old\r\n");
    QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    // Each target must give the same message with its own name in it, plus a detail that is not
    // empty.
    const QString cases[] = {dir.filePath("missing/log.txt"), dir.path(), readOnly};
    for (const QString &name : cases) {
        SCOPED_TRACE(name.toStdString());
        try {
            log.saveTo(name);
            ADD_FAILURE() << "saved";
        } catch (const AppError &e) {
            EXPECT_EQ(e.message(), "Cannot create file " + name);
            EXPECT_FALSE(e.detail().isEmpty());
        }
    }
    EXPECT_EQ(readFile(readOnly), "old\r\n");
}

namespace
{

// A spool on a disk that fills up after `room` bytes: it takes what fits,
// then fails as write(2) does with ENOSPC.
class FillingSpool : public QTemporaryFile
{
public:
    FillingSpool(const QString &templateName, qint64 room)
        : QTemporaryFile(templateName), room_(room)
    {
    }

protected:
    qint64 writeData(const char *data, qint64 len) override
    {
        // With 100 KiB of room and writes of 64 KiB, say, the first write leaves 36 KiB. The
        // second puts down only those 36 KiB and returns -1, so the file ends in part of a block
        // that was reported as failed. A spool must neither lose that block nor save its first
        // part twice.
        if (len > room_) {
            if (room_ > 0)
                QTemporaryFile::writeData(data, room_);
            room_ = 0;
            // Set after the partial write, which could change errno itself. The test looks for
            // this error's text in the detail.
            errno = ENOSPC;
            return -1;
        }
        room_ -= len;
        return QTemporaryFile::writeData(data, len);
    }

private:
    // Bytes still accepted. It drops to 0 at the first failure, so later writes of one byte or
    // more fail too.
    qint64 room_;
};

// Lists hidden files as well, so a leftover spool whose name starts with a dot would be seen.
QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden);
}

} // namespace

TEST(LogSpool, FolderFollowsTheCacheHomeOrFallsBackToDotCache)
{
    const QByteArray saved = qgetenv("XDG_CACHE_HOME");
    const QString home = QDir::homePath();
    // A trailing slash is not doubled: "/var/tmp/c/" and "/var/tmp/c" give the same folder. An
    // unset, empty or relative value falls back to .cache under the home folder.
    const struct {
        const char *env; // nullptr: unset
        QString folder;
    } cases[] = {
        {"/var/tmp/c", "/var/tmp/c/kescomm"},         {"/var/tmp/c/", "/var/tmp/c/kescomm"},
        {nullptr, home + "/.cache/kescomm"},          {"", home + "/.cache/kescomm"},
        {"relative/cache", home + "/.cache/kescomm"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.env ? c.env : "(unset)");
        if (c.env)
            qputenv("XDG_CACHE_HOME", c.env);
        else
            qunsetenv("XDG_CACHE_HOME");
        EXPECT_EQ(LogSpool::spoolFolder(), c.folder);
    }
    qputenv("XDG_CACHE_HOME", saved);
}

TEST(LogSpool, LinesGoToAFileOfTheirOwnInTheCacheFolderThatGoesWithThem)
{
    testsupport::ScopedTempDir dir;
    const QString folder = dir.filePath("cache/kescomm"); // made as needed
    QByteArray expected;
    // Declared outside the block because the name is needed after both logs are destroyed, to see
    // that the file went with them.
    QString spool;
    {
        LogSpool log(folder);
        // A second log in the same folder gets the same lines, so a shared spool file would show
        // up as doubled or mixed text.
        LogSpool other(folder);
        EXPECT_TRUE(log.spoolFileName().isEmpty()) << "nothing logged, nothing made";
        // Runs on log.count(), so the loop ends only if append() keeps taking lines. The 20000
        // lines come to about 353000 bytes, which means some 287000 must be on disk by the size
        // check below.
        for (int i = 0; log.count() < 20000; ++i) {
            const QString line = QString("N%1 G1 X%2").arg(i).arg(i * 7);
            log.append(line);
            other.append(line);
            expected += line.toLatin1() + "\r\n";
        }
        spool = log.spoolFileName();
        EXPECT_TRUE(spool.startsWith(folder + "/")) << spool.toStdString();
        EXPECT_NE(spool, other.spoolFileName());
        // Most of the lines are in the file already; only the last few
        // are still on their way.
        EXPECT_GT(QFileInfo(spool).size(), expected.size() - (64 << 10));
        EXPECT_EQ(QFileInfo(folder).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
        // Compared inside EXPECT_TRUE, so a failure does not print both long texts.
        EXPECT_TRUE(log.bytes() == expected);
        log.saveTo(dir.filePath("log.txt"));
        EXPECT_TRUE(readFile(dir.filePath("log.txt")) == expected);
    }
    EXPECT_FALSE(QFile::exists(spool));
    EXPECT_TRUE(filesIn(folder).isEmpty());
}

TEST(LogSpool, AFullDiskIsToldOnceAndWhatWasSpooledIsSaved)
{
    testsupport::ScopedTempDir dir;
    const QString folder = dir.filePath("cache");
    // Room for about one and a half of its writes.
    LogSpool log(folder, [](const QString &name) {
        // Makes the spool file in place of the usual one, from the name that LogSpool hands over.
        return std::make_unique<FillingSpool>(name, 100 << 10);
    });
    QStringList told;
    log.OnSpoolFailed = [&](const QString &message, const QString &detail) {
        told << message + " | " + detail;
    };
    QByteArray expected;
    int logged = 0;
    for (int i = 0; i < 20000; ++i) {
        const QString line = QString("line %1 of the weekend").arg(i);
        // append() returns nothing used here; a count that does not grow is how the test knows
        // that a line was refused. Only accepted lines go into the expected text.
        const int before = log.count();
        log.append(line);
        if (log.count() > before) {
            expected += line.toLatin1() + "\r\n";
            ++logged;
        }
    }
    ASSERT_TRUE(log.failed());
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told[0].startsWith("Cannot write the monitor log in " + folder + " | "))
        << told[0].toStdString();
    EXPECT_TRUE(told[0].contains("No space left on device")) << told[0].toStdString();
    // Every line taken before the disk filled is kept, the one write that
    // did not fit included; none after it.
    EXPECT_GT(expected.size(), 100 << 10);
    // The accepted text is larger than the 100 KiB the disk took, so the save cannot come from the
    // file alone.
    EXPECT_EQ(log.count(), logged);
    EXPECT_LT(logged, 20000);
    log.saveTo(dir.filePath("log.txt"));
    EXPECT_TRUE(readFile(dir.filePath("log.txt")) == expected);
    // A second save must give the same text, so the first may not use up the lines, and neither
    // save reports the failure again.
    log.saveTo(dir.filePath("again.txt"));
    EXPECT_TRUE(readFile(dir.filePath("again.txt")) == expected);
    EXPECT_EQ(told.size(), 1);
}

TEST(LogSpool, ACacheFolderThatCannotBeMadeIsToldAndLogsNothing)
{
    testsupport::ScopedTempDir dir;
    // A plain file stands where the parent folder would be, so the spool's folder cannot be
    // created below it.
    writeFile(dir.filePath("plain"), "a file, not a folder");
    LogSpool log(dir.filePath("plain/kescomm"));
    QStringList told;
    log.OnSpoolFailed = [&](const QString &message, const QString &) { told << message; };
    for (int i = 0; i < 10000; ++i)
        log.append(QString("line %1").arg(i));
    // One message for 10000 appends: the failure is reported when it happens, not again for each
    // line after it.
    EXPECT_EQ(told,
              QStringList({"Cannot write the monitor log in " + dir.filePath("plain/kescomm")}));
    log.saveTo(dir.filePath("log.txt"));
    // What was gathered before the first write stays.
    EXPECT_TRUE(readFile(dir.filePath("log.txt")).startsWith("line 0\r\nline 1\r\n"));
    // Lines dropped after the failure are not counted either, so count() agrees with the line ends
    // in the saved file.
    EXPECT_EQ(readFile(dir.filePath("log.txt")).count("\r\n"), log.count());
}
