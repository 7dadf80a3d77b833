// The status page's parts that decide alone: how a URL's path is split,
// which settings start a page, and how the audit log is paged from its end.
#include "dnc/audit_log.h"
#include "dnc/audit_reader.h"
#include "dnc/program_files.h"
#include "dnc/status_api.h"
#include "dnc/status_web_server.h"
#include "dnc/web_settings.h"
#include "os/ini_file.h"
#include "support/temp_dir.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

TEST(StatusPagePath, SegmentsAreDecodedOneByOneAndNoneLeadsAnywhere)
{
    struct Case {
        const char *path;
        bool ok;
        std::vector<QString> segments;
    };
    // The root gives an empty list, yet an empty segment anywhere else is refused, be it a double
    // slash or a trailing one. The dot names are judged after decoding, so "%2e%2e" falls just as
    // ".." does. An escape needs two hex digits: "%zz" and "%4" fail the whole path.
    const std::vector<Case> cases = {
        {"/", true, {}},
        {"/api/machines", true, {"api", "machines"}},
        {"/machines/Mill%201/programs/O1234.nc",
         true,
         {"machines", "Mill 1", "programs", "O1234.nc"}},
        {"/machines/M%C3%BChle", true, {"machines", QStringLiteral("M\u00fchle")}},
        // Decoded once only: what it decodes to is a name, not a path.
        {"/machines/Mill/programs/%252e%252e", true, {"machines", "Mill", "programs", "%2e%2e"}},
        {"/machines/Mill/programs/..", false, {}},
        {"/machines/Mill/programs/%2e%2e", false, {}},
        {"/machines/Mill/programs/%2E", false, {}},
        // An encoded '/' stays in its segment (a machine's name may hold
        // one); a program's segment with one is no plain name.
        {"/machines/Mill%2F2/programs/..%2f..%2fetc%2fpasswd",
         true,
         {"machines", "Mill/2", "programs", "../../etc/passwd"}},
        {"/machines/Mill/programs/O1.nc%00.txt", false, {}},
        {"/machines//programs", false, {}},
        {"/machines/Mill/", false, {}},
        {"/machines/%zz", false, {}},
        {"/machines/%4", false, {}},
        {"machines", false, {}},
        {nullptr, false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path ? c.path : "(null)");
        std::vector<QString> segments;
        // Segments are compared for accepted paths only; what the list holds after a refusal is
        // left open.
        EXPECT_EQ(splitRequestPath(c.path, segments), c.ok);
        if (c.ok) {
            EXPECT_EQ(segments, c.segments);
        }
    }
}

TEST(StatusPagePath, AProgramsSegmentIsAPlainNameOrNothing)
{
    // The backslash counts as a separator here too, so "..\x" is refused like "../x".
    for (const char *name : {"", ".", "..", "../x", "/etc/passwd", "..\\x", "a/b"})
        EXPECT_FALSE(ProgramFiles::plainName(QString::fromLatin1(name))) << name;
    // The null is appended as a QChar because a C string would end at it, and the name tested
    // would be a plain "x".
    EXPECT_FALSE(ProgramFiles::plainName(QStringLiteral("x") + QChar(0)));
    // "..nc" merely begins with dots and is no parent directory. "%2e%2e" passes because plainName
    // decodes nothing, which is what makes the single decoding in splitRequestPath matter. Markup
    // passes as well: a plain name is not yet escaped for HTML.
    for (const char *name : {"O1234.nc", "..nc", "a b.nc", "%2e%2e", "<img src=x>.nc"})
        EXPECT_TRUE(ProgramFiles::plainName(QString::fromLatin1(name))) << name;
}

TEST(StatusPageClock, AnswersWriteTheTimeAsQtAndRfc9110Do)
{
    // Written by hand into answers made once per snapshot: each must match
    // what the JSON's other times (Qt) and an HTTP date look like.
    struct Case {
        qint64 ms;
        const char *date;
    };
    // The cases sit on edges: the epoch, the leap day of a century year, day 366 of 2024, and the
    // last millisecond that a four-digit year can hold.
    for (const Case &c : std::vector<Case>{
             {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
             {784111777000, "Sun, 06 Nov 1994 08:49:37 GMT"},
             {951868799999, "Tue, 29 Feb 2000 23:59:59 GMT"},
             {1735689599001, "Tue, 31 Dec 2024 23:59:59 GMT"},
             {1767225600500, "Thu, 01 Jan 2026 00:00:00 GMT"},
             {253402300799999, "Fri, 31 Dec 9999 23:59:59 GMT"},
         }) {
        SCOPED_TRACE(c.ms);
        char iso[MachinesList::kNowSize];
        writeIsoTime(iso, c.ms);
        // The length is passed because the buffer is exactly as long as the text. A terminating
        // null counted in the size would make the strings differ.
        EXPECT_EQ(QString::fromLatin1(iso, sizeof iso),
                  StatusApi::isoTime(QDateTime::fromMSecsSinceEpoch(c.ms, Qt::UTC)));
        char date[kHttpDateSize];
        // Whole seconds, cut and not rounded: 951868799999 ms gives 951868799, still 23:59:59 on
        // 29 February, where rounding would give 1 March. The last case needs a time_t wider than
        // 32 bits.
        writeHttpDate(date, std::time_t(c.ms / 1000));
        EXPECT_EQ(std::string(date, sizeof date), c.date);
    }
}

TEST(StatusPageSettings, AnAddressOtherThanLoopbackNeedsAToken)
{
    // Only the form counts here: the prefix and 64 hex digits, the length of a SHA-256.
    // "sha256:1234" has the prefix but not the length, and is refused rather than taken as a token
    // in the clear.
    const QString hash = QStringLiteral("sha256:") + QString(64, u'a');
    struct Case {
        const char *http;
        QString token;
        bool ok;
        bool enabled;
    };
    // An empty address is valid and means no page. Every refused case also expects enabled() to be
    // false, so a bad setting leaves the page off. IPv6 needs its brackets, since "::1:8470" does
    // not show where the port begins.
    const std::vector<Case> cases = {
        {"", "", true, false},
        {"127.0.0.1:8470", "", true, true},
        {"127.0.0.2:8470", "", true, true},
        {"[::1]:8470", "", true, true},
        {"0.0.0.0:8470", "", false, false},
        {"192.168.1.10:8470", "", false, false},
        {"[::]:8470", "", false, false},
        {"0.0.0.0:8470", hash, true, true},
        {"0.0.0.0:8470", "a token in the clear", true, true},
        {"0.0.0.0:8470", "sha256:1234", false, false},
        {"localhost:8470", "", false, false},
        {"127.0.0.1", "", false, false},
        {"127.0.0.1:0", "", false, false},
        {"127.0.0.1:70000", "", false, false},
        {"::1:8470", "", false, false},
    };
    QTemporaryDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.http);
        IniFile ini(dir.path() + "/kescomm.ini");
        // The cases share one file name, so both keys are written each time, empty ones too. A
        // token left from the case before could otherwise decide this one.
        ini.writeString("DNC", "HTTP", c.http);
        ini.writeString("DNC", "HTTP TOKEN", c.token);
        WebSettings settings;
        QString error;
        EXPECT_EQ(loadWebSettings(ini, settings, error), c.ok) << error.toStdString();
        EXPECT_EQ(settings.enabled(), c.enabled);
        // A refusal says why; it never repeats a token given in the clear.
        if (!c.ok) {
            EXPECT_FALSE(error.isEmpty());
        }
        // The clear token is accepted, so the warnings are searched as well as the error.
        if (!c.token.isEmpty() && !c.token.startsWith("sha256:")) {
            EXPECT_FALSE(error.contains(c.token) || settings.warnings.join(' ').contains(c.token));
        }
    }
}

TEST(StatusPageSettings, ANewTokenIsRandomAndItsLineHoldsItsHash)
{
    QString error;
    const QByteArray a = newAccessToken(error);
    const QByteArray b = newAccessToken(error);
    // 32 bytes are 256 bits; at 6 bits a character that takes 43 characters, without "=" padding.
    ASSERT_EQ(a.size(), 43) << error.toStdString(); // 32 bytes, base64url
    EXPECT_NE(a, b);
    EXPECT_EQ(QByteArray::fromBase64(a, QByteArray::Base64UrlEncoding).size(), 32);
    const QString line = tokenSettingLine(a);
    // The hash is taken over the 43 characters of the token as text, not over the 32 bytes they
    // decode to.
    EXPECT_EQ(line, "HTTP TOKEN=sha256:" +
                        QCryptographicHash::hash(a, QCryptographicHash::Sha256).toHex());
    EXPECT_FALSE(line.contains(QString::fromLatin1(a)));
}

namespace
{

// Everything but the machine follows from n, so a test can build the same record again and work
// out what a query must find without keeping the records.
AuditRecord event(const QString &machine, int n)
{
    AuditRecord r;
    r.time = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000 + n * 1000, Qt::UTC);
    r.machine = machine;
    r.event = n % 3 == 0 ? AuditEvent::Sent : AuditEvent::Request;
    r.file = QStringLiteral("O%1.nc").arg(n);
    r.result = QStringLiteral("ok");
    // Long enough that pages and blocks end in the middle of lines.
    r.detail = QString(n % 7 * 40, u'x');
    return r;
}

} // namespace

TEST(StatusPageEvents, PagesFromTheEndGiveEveryEventOnceNewestFirst)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/audit.jsonl";
    std::vector<int> mill;
    {
        // The inner block ends the log's life before the file is measured and read.
        AuditLog log(path);
        for (int n = 0; n < 3000; ++n) {
            // Every fourth event goes to the other machine, so the reader must skip lines between
            // matches: 2250 of the 3000 are the mill's.
            const bool isMill = n % 4 != 1;
            ASSERT_TRUE(log.append(event(isMill ? "Mill" : "Lathe", n)));
            if (isMill)
                mill.push_back(n);
        }
    }
    // The details alone come to about 360,000 bytes, above the 307,200 asked for here.
    ASSERT_GT(QFile(path).size(), 300 * 1024); // several blocks
    const AuditReader reader(path);
    struct Case {
        QString event;
        QString text;
        int limit;
    };
    // The limits don't divide the matches evenly: 2250 by 37, 750 by 100 and 83 by 7 each leave a
    // short last page. The lower-case "o29" must find "O29" in file names.
    for (const Case &c : std::vector<Case>{{"", "", 37}, {"sent", "", 100}, {"", "o29", 7}}) {
        SCOPED_TRACE(c.event.toStdString() + "/" + c.text.toStdString());
        std::vector<int> expected;
        for (auto it = mill.rbegin(); it != mill.rend(); ++it) {
            const AuditRecord r = event("Mill", *it);
            // Looking at the file name is enough for the text, as the machine, result and detail
            // written here hold no "o29".
            if ((c.event.isEmpty() || auditEventName(r.event) == c.event) &&
                (c.text.isEmpty() || r.file.contains(c.text, Qt::CaseInsensitive)))
                expected.push_back(*it);
        }
        std::vector<int> got;
        AuditQuery q;
        q.machine = "Mill";
        q.event = c.event;
        q.text = c.text;
        q.limit = c.limit;
        // The bound keeps a cursor that never runs out from hanging the test; the repeated events
        // would then fail the comparison below.
        for (int pages = 0; pages < 1000; ++pages) {
            const AuditPage page = reader.read(q);
            ASSERT_TRUE(page.ok);
            ASSERT_LE(page.events.size(), c.limit);
            // The number is read back from the name: "O2999.nc" loses its first character and its
            // last three, leaving 2999.
            for (const QJsonValue &v : page.events)
                got.push_back(v.toObject()["file"].toString().mid(1).chopped(3).toInt());
            // Only a missing cursor ends the paging, not a page with fewer events than the limit.
            if (!page.next)
                break;
            q.before = page.next;
        }
        // Comparing whole ordered lists catches an event lost or repeated at a page's edge as well
        // as a wrong order.
        EXPECT_EQ(got, expected);
    }
    // A name that JSON escapes is found as the log spells it.
    {
        const QString odd = QStringLiteral("<b onclick=\"x()\">M\\ill</b> & 'co'");
        // The reader was made before this append and must still find the record, so it cannot rely
        // on the file as it was then.
        AuditLog log(path);
        AuditRecord r = event(odd, 4000);
        r.result = QStringLiteral("not found");
        ASSERT_TRUE(log.append(r));
        AuditQuery q;
        q.machine = odd;
        // The text matches the result field here, again without regard to case.
        q.text = QStringLiteral("NOT found");
        const AuditPage page = reader.read(q);
        ASSERT_EQ(page.events.size(), 1);
        EXPECT_EQ(page.events[0].toObject()["machine"].toString(), odd);
    }
    // Since a time: only what came after it, and no cursor beyond.
    AuditQuery q;
    q.machine = "Mill";
    // The bound is inclusive: event 2990 has exactly this time and is expected below. 2993 and
    // 2997 are absent because they belong to the other machine.
    q.since = event("Mill", 2990).time;
    q.limit = 500;
    const AuditPage page = reader.read(q);
    std::vector<int> got;
    for (const QJsonValue &v : page.events)
        got.push_back(v.toObject()["file"].toString().mid(1).chopped(3).toInt());
    EXPECT_EQ(got, (std::vector<int>{2999, 2998, 2996, 2995, 2994, 2992, 2991, 2990}));
    // Older events of the mill remain in the file, but none can satisfy the since bound, so there
    // is no further page to offer.
    EXPECT_FALSE(page.next);
}
