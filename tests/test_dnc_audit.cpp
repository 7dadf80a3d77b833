// The DNC server's audit log and state file.
#include "dnc/audit_log.h"
#include "support/qt_printers.h"
#include "support/temp_dir.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using testsupport::readFile;
using testsupport::ScopedTempDir;

namespace
{

TEST(AuditLog, OneJsonObjectALineWithEveryField)
{
    // The file is read back as raw bytes, not through AuditLog, so the test pins the format on
    // disk. The inner scope destroys the first log before a second one opens the same path.
    ScopedTempDir dir;
    const QString path = dir.filePath(QStringLiteral("audit.jsonl"));
    {
        AuditLog log(path);
        ASSERT_TRUE(log.isOpen()) << log.error().toStdString();
        AuditRecord r;
        // The time is given an hour east of UTC and with 42 ms, so the check below proves both the
        // conversion and the zero-padded milliseconds: 14:07:09.042 at +3600 s has to come out as
        // 13:07:09.042Z.
        r.time = QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9, 42), QTimeZone(3600));
        r.machine = QStringLiteral("mill 1");
        r.event = AuditEvent::Stored;
        r.file = QStringLiteral("O0042.nc");
        r.bytes = 3;
        r.sha256 = sha256Hex("abc");
        r.result = QStringLiteral("ok");
        // A raw line feed in a value would break the rule of one record a line. It has to be
        // escaped on writing and come back unchanged from the JSON parser.
        r.detail = QStringLiteral("line one\nline two \"quoted\"");
        ASSERT_TRUE(log.append(r));
        // Only the time and the event are set here. The unset byte count and hash must be written
        // as null, so a reader can tell "not known" from a real count of 0.
        AuditRecord bare;
        bare.time = r.time;
        bare.event = AuditEvent::Refused;
        ASSERT_TRUE(log.append(bare));
    }
    // A second server run appends, never truncates.
    AuditLog again(path);
    AuditRecord lost;
    lost.time = QDateTime::currentDateTimeUtc();
    lost.event = AuditEvent::Lost;
    ASSERT_TRUE(again.append(lost));

    const QList<QByteArray> lines = readFile(path).split('\n');
    // Three records that each end in a line feed split into four pieces, the last one empty. Five
    // pieces would mean an unescaped line feed, three a missing final one.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines.last().isEmpty());
    const QJsonObject o = QJsonDocument::fromJson(lines[0]).object();
    EXPECT_EQ(o.value("time").toString(), "2024-03-05T13:07:09.042Z");
    EXPECT_EQ(o.value("machine").toString(), "mill 1");
    EXPECT_EQ(o.value("event").toString(), "stored");
    EXPECT_EQ(o.value("file").toString(), "O0042.nc");
    EXPECT_EQ(o.value("bytes").toInteger(), 3);
    // This is the standard's published digest of "abc", so the check does not lean on sha256Hex to
    // confirm itself.
    EXPECT_EQ(o.value("sha256").toString(),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(o.value("result").toString(), "ok");
    EXPECT_EQ(o.value("detail").toString(), "line one\nline two \"quoted\"");
    const QJsonObject b = QJsonDocument::fromJson(lines[1]).object();
    EXPECT_EQ(b.value("event").toString(), "refused");
    EXPECT_TRUE(b.value("bytes").isNull());
    EXPECT_TRUE(b.value("sha256").isNull());
    EXPECT_EQ(QJsonDocument::fromJson(lines[2]).object().value("event").toString(), "lost");
}

// Four processes append long lines at once, one of them killed part-way:
// every line in the file is whole and each writer's lines are in order.
TEST(AuditLog, ConcurrentAndKilledWritersLeaveWholeLines)
{
    ScopedTempDir dir;
    const QString path = dir.filePath(QStringLiteral("audit.jsonl"));
    constexpr int kWriters = 4, kLines = 300;
    pid_t pids[kWriters];
    for (int w = 0; w < kWriters; ++w) {
        pids[w] = ::fork();
        ASSERT_GE(pids[w], 0);
        if (pids[w] == 0) {
            // Each child opens the log after the fork, so the writers share neither an object nor
            // a file offset. Keeping lines whole is then up to how append writes to the file.
            AuditLog log(path);
            for (int i = 0; i < kLines; ++i) {
                // The record carries what the parent needs to check it: the writer's number as
                // machine, a running counter as bytes, and 1500 copies of the writer's own letter
                // as detail. A mixed or cut line would break the JSON, the counter or the letters.
                AuditRecord r;
                r.time = QDateTime::currentDateTimeUtc();
                r.machine = QString::number(w);
                r.bytes = i;
                r.detail = QString(1500, QLatin1Char('a' + w));
                // The child leaves through _exit, which runs no destructors or exit handlers, so
                // it cannot tear down the test state it inherited from the parent. The parent does
                // not read the exit status; a writer that gave up early shows as a short count at
                // the end.
                if (!log.append(r))
                    ::_exit(1);
            }
            ::_exit(0);
        }
    }
    ::kill(pids[0], SIGKILL);
    // Every child is reaped before the file is read, so no writer can still be appending during
    // the checks.
    for (pid_t pid : pids)
        ::waitpid(pid, nullptr, 0);

    // next[w] is the counter expected on writer w's next line. Lines of different writers may
    // interleave freely, but within one writer a gap, a repeat or a swap breaks the sequence.
    int next[kWriters] = {};
    const QList<QByteArray> lines = readFile(path).split('\n');
    ASSERT_TRUE(lines.last().isEmpty());
    // The loop stops one short because the last piece is the empty one after the final line feed,
    // which is not JSON.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        QJsonParseError error;
        const QJsonObject o = QJsonDocument::fromJson(lines[i], &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError) << "line " << i + 1;
        const int w = o.value("machine").toString().toInt();
        EXPECT_EQ(o.value("bytes").toInt(), next[w]++);
        EXPECT_EQ(o.value("detail").toString(), QString(1500, QLatin1Char('a' + w)));
    }
    // Writer 0 is left out because it was killed at an unknown point: it may have written none,
    // some or all of its 300 lines. The others must have written them all.
    for (int w = 1; w < kWriters; ++w)
        EXPECT_EQ(next[w], kLines);
}

TEST(AuditLog, UnopenableLogSaysWhy)
{
    ScopedTempDir dir;
    // The directory "missing" is not created, so the open fails and the log must keep the system's
    // reason. Appending to such a log has to report failure too.
    AuditLog log(dir.filePath(QStringLiteral("missing/audit.jsonl")));
    EXPECT_FALSE(log.isOpen());
    EXPECT_TRUE(log.error().contains(QLatin1String("No such file"))) << log.error().toStdString();
    EXPECT_FALSE(log.append(AuditRecord{}));
}

// Builds a state in which only the line varies between calls, so two of them differ in progress
// and not in activity.
MachineState sending(qint64 line)
{
    MachineState s;
    s.machine = QStringLiteral("mill");
    s.activity = MachineState::Activity::Sending;
    s.file = QStringLiteral("O0042.nc");
    s.line = line;
    s.lines = 100;
    return s;
}

// Reads the first machine's line number from the file. JSON that does not parse falls through the
// chain to 0, a value no caller expects, so it fails the check instead of passing by chance.
qint64 lineInFile(const QString &path)
{
    return QJsonDocument::fromJson(readFile(path))
        .object()
        .value("machines")[0]
        .toObject()
        .value("line")
        .toInteger();
}

// By the caller's clock: the first state at once, then at most once a
// second, the latest state kept and written when the second is up.
TEST(StatusFile, RewrittenAtMostOnceASecond)
{
    ScopedTempDir dir;
    const QString path = dir.filePath(QStringLiteral("status.json"));
    StatusFile status(path);
    // The limit counts from the last write, not the last offer. After the write at 5000, 5999 is
    // still held and 6000 is exactly due; after 6000, 6001 is held again.
    const struct {
        qint64 nowMs;
        qint64 line;
        bool written;
        qint64 inFile;
    } steps[] = {
        {5000, 1, true, 1}, {5400, 2, false, 1}, {5999, 3, false, 1},
        {6000, 4, true, 4}, {6001, 5, false, 4}, {9000, 6, true, 6},
    };
    for (const auto &s : steps) {
        EXPECT_EQ(status.offer({sending(s.line)}, s.nowMs), s.written) << s.nowMs;
        EXPECT_EQ(lineInFile(path), s.inFile) << s.nowMs;
    }
    // The last write was at 9000, so this state is held and falls due at 10000. No further offer
    // arrives; flushDue alone has to bring it out.
    status.offer({sending(7)}, 9500);
    EXPECT_FALSE(status.flushDue(9999));
    EXPECT_TRUE(status.flushDue(10000));
    EXPECT_EQ(lineInFile(path), 7);
    EXPECT_FALSE(status.hasPending());
    const QJsonObject m =
        QJsonDocument::fromJson(readFile(path)).object().value("machines")[0].toObject();
    EXPECT_EQ(m.value("state").toString(), "sending");
    EXPECT_EQ(m.value("file").toString(), "O0042.nc");
    EXPECT_EQ(m.value("lines").toInteger(), 100);
}

// A change of activity is written at once, within the second of the
// write before too, so a state shorter than a second still shows once;
// progress waits for the second; a state the file holds writes nothing.
TEST(StatusFile, ActivityChangesAreWrittenAtOnceProgressOnceASecond)
{
    using A = MachineState::Activity;
    ScopedTempDir dir;
    const QString path = dir.filePath(QStringLiteral("status.json"));
    StatusFile status(path);
    const QDateTime t0 = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, QTimeZone::utc());
    const struct {
        qint64 nowMs;
        A activity;
        qint64 progress; // line when sending, bytes when receiving
        bool written;
        const char *inFile;
        // What the file must show after the step, which differs from what was offered when the
        // step is held: at 300 ms 500 bytes are offered and the file still says 10.
        qint64 progressInFile;
    } steps[] = {
        {0, A::Idle, 0, true, "idle", 0},
        {100, A::Receiving, 10, true, "receiving", 10},
        {300, A::Receiving, 500, false, "receiving", 10},
        {600, A::Idle, 0, true, "idle", 0}, // a request punched in half a second
        {700, A::Sending, 1, true, "sending", 1},
        {800, A::Sending, 2, false, "sending", 1},
        {900, A::Idle, 0, true, "idle", 0},
        {1500, A::Idle, 0, false, "idle", 0},
        {5000, A::Idle, 0, false, "idle", 0},
        {5100, A::Lost, 0, true, "lost", 0},
        {5200, A::Lost, 0, false, "lost", 0},
    };
    A before = A::Idle;
    QDateTime since = t0;
    for (const auto &s : steps) {
        MachineState m;
        m.machine = QStringLiteral("mill");
        m.activity = s.activity;
        // The start time moves only with the activity. Idle at 900, 1500 and 5000 ms therefore
        // carries the same time and is the same state, which is why the last two write nothing,
        // although 5000 is long past the second.
        if (s.activity != before)
            since = t0.addMSecs(s.nowMs);
        before = s.activity;
        m.since = since;
        if (s.activity == A::Sending) {
            m.file = QStringLiteral("O0042.nc");
            m.line = s.progress;
            m.lines = 100;
        }
        if (s.activity == A::Receiving)
            m.bytes = s.progress;
        if (s.activity == A::Lost)
            m.detail = QStringLiteral("the device is gone");
        EXPECT_EQ(status.offer({m}, s.nowMs), s.written) << s.nowMs;
        const QJsonObject o =
            QJsonDocument::fromJson(readFile(path)).object().value("machines")[0].toObject();
        EXPECT_EQ(o.value("state").toString(), QLatin1String(s.inFile)) << s.nowMs;
        const char *key = s.activity == A::Receiving ? "bytes" : "line";
        if (s.activity == A::Receiving || s.activity == A::Sending) {
            EXPECT_EQ(o.value(QLatin1String(key)).toInteger(), s.progressInFile) << s.nowMs;
        }
    }
    // The progress held back at 300 ms and 800 ms was overtaken by a change.
    EXPECT_FALSE(status.hasPending());
    // Even long after, nothing may come out: a late write of the held progress would put an
    // outdated state over the newer one.
    EXPECT_FALSE(status.flushDue(100000));
}

TEST(StatusFile, FailedWriteKeepsTheOldFile)
{
    ScopedTempDir dir;
    const QString path = dir.filePath(QStringLiteral("status.json"));
    StatusFile status(path);
    ASSERT_TRUE(status.offer({sending(1)}, 0));
    const QByteArray before = readFile(path);
    // Without write permission on the directory no new file can be made in it, while the existing
    // status file keeps its own permissions.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0555), 0);
    // 2000 ms is past the one-second limit, so the refusal can only come from the failed write.
    EXPECT_FALSE(status.offer({sending(2)}, 2000));
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    EXPECT_FALSE(status.error().isEmpty());
    EXPECT_TRUE(status.hasPending());
    EXPECT_EQ(readFile(path), before);
    EXPECT_TRUE(status.flushDue(3000));
    EXPECT_EQ(lineInFile(path), 2);
}

} // namespace
