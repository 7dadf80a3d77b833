// The monitor log: the lines with CR LF, written whole, never half.
#include "monitor/log_lines.h"
#include "os/app_error.h"
#include "support/qt_printers.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using testsupport::readFile;
using testsupport::writeFile;

// Checks that a log comes out of saveTo() as its lines in order, each followed by CR LF, and that
// a failed save leaves the target as it was. Each test fills a TLogLines with append(), saves into
// a scoped temporary folder and compares bytes. The first test saves over a longer file, so
// leftover bytes of the old content would show.
TEST(LogLines, WritesEveryLineWithCrLfAndReplacesTheFileWhole)
{
    testsupport::ScopedTempDir dir;
    const QString file = dir.filePath("log.txt");
    writeFile(file, QByteArray(5000, 'x')); // longer than what replaces it
    TLogLines log;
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
    TLogLines log;
    QByteArray expected;
    for (int i = 0; i < 200000; ++i) {
        const QString line = QString("line %1 ").arg(i).repeated(1 + i % 3);
        log.append(line);
        expected += line.toLatin1() + "\r\n";
    }
    // The lines average about 26 bytes with their CR LF, so 200000 of them make some 5 MB, well
    // over the 3 MiB asked for here.
    ASSERT_GT(expected.size(), 3 << 20);
    log.saveTo(dir.filePath("big.txt"));
    EXPECT_EQ(readFile(dir.filePath("big.txt")), expected);
    EXPECT_EQ(log.bytes(), expected);
}

TEST(LogLines, AFileThatCannotBeWrittenIsReportedAndTheOldLogStays)
{
    testsupport::ScopedTempDir dir;
    TLogLines log;
    log.append("new");

    const QString readOnly = dir.filePath("kept.txt");
    writeFile(readOnly, "old\r\n");
    QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    // Three ways to fail: a parent folder that does not exist, a name that is itself a folder, and
    // a file without write permission.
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
