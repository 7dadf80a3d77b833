/*
 * Builds the JSON answers of the status service from a snapshot of the machines, the audit log and
 * the program folders. Each request about one machine first looks its name up in the snapshot and
 * answers 404 when it is not there. Query parameters are checked before the log is read, and a bad
 * one answers 400 with the reason. The list of machines is different: it comes as two pieces of
 * text around the current time, with a tag that lets an unchanged list be recognised.
 */
#include "dnc/status_api.h"

#include "dnc/program_files.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <civetweb.h>

#include <string>

namespace
{

QByteArray compact(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// An unset time becomes JSON null, not an empty string.
QJsonValue timeOrNull(const QDateTime &t)
{
    return t.isValid() ? QJsonValue(StatusApi::isoTime(t)) : QJsonValue();
}

ApiAnswer badRequest(const QString &why)
{
    return {400, compact(QJsonObject{{QStringLiteral("error"), why}})};
}

// A query parameter, decoded; none when absent.
std::optional<QString> parameter(std::string_view query, const char *name)
{
    if (query.empty())
        return std::nullopt;
    char value[1024];
    const int n = mg_get_var(query.data(), query.size(), name, value, sizeof value);
    if (n == -1)
        return std::nullopt;
    // A lone NUL character is not empty, so an overlong limit, since or before fails to parse and
    // answers 400 instead of passing for an absent one.
    if (n < 0) // too long for the buffer: no name or filter is
        return QString(QChar(0));
    return QString::fromUtf8(value, n);
}

QJsonArray entriesJson(const std::vector<ProgramEntry> &entries)
{
    QJsonArray a;
    for (const ProgramEntry &e : entries)
        a.append(QJsonObject{{QStringLiteral("name"), e.name},
                             {QStringLiteral("size"), e.size},
                             {QStringLiteral("modified"), timeOrNull(e.modified)}});
    return a;
}

} // namespace

StatusApi::StatusApi(QString auditPath, QString version)
    : audit_(std::move(auditPath)), version_(std::move(version))
{
}

// Converted to UTC first, which is what the fixed Z at the end promises: 14:30:05.120 at two hours
// ahead of UTC is written as 12:30:05.120Z.
QString StatusApi::isoTime(const QDateTime &time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

ApiAnswer StatusApi::notFound() const
{
    return {404, compact(QJsonObject{{QStringLiteral("error"), QStringLiteral("not found")}})};
}

// Each key is present in every row, with null where there is nothing to tell, so a client need not
// test for missing keys. A rate or remaining time of 0 stays 0; only an absent one is null.
QJsonObject StatusApi::row(const MachineSnapshot &m)
{
    QJsonObject o;
    o.insert(QStringLiteral("name"), m.name);
    o.insert(QStringLiteral("preset"), m.preset);
    o.insert(QStringLiteral("port"), m.port);
    o.insert(QStringLiteral("mode"), m.mode);
    o.insert(QStringLiteral("connected"), m.connected);
    o.insert(QStringLiteral("since"), timeOrNull(m.since));
    o.insert(QStringLiteral("state"), m.state);
    o.insert(QStringLiteral("program"), m.program.isEmpty() ? QJsonValue() : QJsonValue(m.program));
    o.insert(QStringLiteral("line"), m.line);
    o.insert(QStringLiteral("lines"), m.lines);
    o.insert(QStringLiteral("bytes"), m.bytes);
    o.insert(QStringLiteral("totalBytes"), m.totalBytes);
    o.insert(QStringLiteral("cps"), m.cps ? QJsonValue(*m.cps) : QJsonValue());
    o.insert(QStringLiteral("secondsLeft"),
             m.secondsLeft ? QJsonValue(*m.secondsLeft) : QJsonValue());
    o.insert(QStringLiteral("detail"), m.detail.isEmpty() ? QJsonValue() : QJsonValue(m.detail));
    if (m.lastTransfer) {
        const TransferSummary &t = *m.lastTransfer;
        o.insert(QStringLiteral("lastTransfer"),
                 QJsonObject{
                     {QStringLiteral("event"), t.event},
                     {QStringLiteral("file"), t.file},
                     {QStringLiteral("result"), t.result},
                     {QStringLiteral("time"), timeOrNull(t.time)},
                     {QStringLiteral("bytes"), t.bytes < 0 ? QJsonValue() : QJsonValue(t.bytes)}});
    } else {
        o.insert(QStringLiteral("lastTransfer"), QJsonValue());
    }
    if (m.lastError) {
        const ErrorSummary &e = *m.lastError;
        o.insert(QStringLiteral("lastError"),
                 QJsonObject{{QStringLiteral("time"), timeOrNull(e.time)},
                             {QStringLiteral("event"), e.event},
                             {QStringLiteral("detail"), e.detail}});
    } else {
        o.insert(QStringLiteral("lastError"), QJsonValue());
    }
    return o;
}

MachinesList StatusApi::machines(const StatusSnapshot &snapshot) const
{
    MachinesList list;
    // The start time is part of the tag because a generation number alone could come up again
    // after a restart and match an old list. The tag is weak (W/) because the clock in the body
    // differs between answers that share it.
    list.etag = "W/\"" + QByteArray::number(snapshot.started.toMSecsSinceEpoch(), 36) + '-' +
                QByteArray::number(quint64(snapshot.generation)) + '"';
    QJsonArray rows;
    for (const MachineSnapshot &m : snapshot.machines)
        rows.append(row(m));
    // The server's part as QJsonObject writes it, keys in order: "now"
    // first, then the rest of it after the clock.
    const QByteArray rest =
        compact(QJsonObject{{QStringLiteral("started"), timeOrNull(snapshot.started)},
                            {QStringLiteral("version"), version_}});
    list.beforeNow = "{\"server\":{\"now\":\"";
    // Starts with the quote that closes the time. sliced(1) drops the opening brace of `rest` but
    // keeps its closing one, which ends "server"; the last brace ends the whole. Together:
    // {"server":{"now":"...","started":...,"version":...},"machines":[...]}.
    list.afterNow = "\"," + rest.sliced(1) +
                    ",\"machines\":" + QJsonDocument(rows).toJson(QJsonDocument::Compact) + '}';
    return list;
}

ApiAnswer StatusApi::machine(const StatusSnapshot &snapshot, const QString &name) const
{
    const MachineSnapshot *m = snapshot.find(name);
    if (!m)
        return notFound();
    return {200, compact(QJsonObject{{QStringLiteral("machine"), row(*m)},
                                     {QStringLiteral("profile"), m->profile}})};
}

ApiAnswer StatusApi::events(const StatusSnapshot &snapshot, const QString &name,
                            std::string_view query) const
{
    if (!snapshot.find(name))
        return notFound();
    AuditQuery q;
    q.machine = name;
    q.limit = kDefaultEvents;
    // Unlike since and before, a limit given without a value is an error, because an empty text is
    // no number.
    if (const auto limit = parameter(query, "limit")) {
        bool ok = false;
        q.limit = limit->toInt(&ok);
        if (!ok || q.limit < 1 || q.limit > kMaxEvents)
            return badRequest(QStringLiteral("limit is a number from 1 to %1").arg(kMaxEvents));
    }
    if (const auto since = parameter(query, "since"); since && !since->isEmpty()) {
        bool ok = false;
        const qint64 ms = since->toLongLong(&ok);
        // Plain digits are always milliseconds, so "1500" is one and a half seconds into 1970 and
        // a bare year is not read as a date. Anything else must be an ISO time.
        q.since = ok ? QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC)
                     : QDateTime::fromString(*since, Qt::ISODateWithMs);
        if (!q.since.isValid())
            return badRequest(QStringLiteral("since is milliseconds since 1970 or an ISO time"));
    }
    // Takes the text sent as "next" with the page before; an empty value counts as absent and
    // starts without a cursor.
    if (const auto before = parameter(query, "before"); before && !before->isEmpty()) {
        bool ok = false;
        const qint64 at = before->toLongLong(&ok);
        if (!ok || at < 0)
            return badRequest(QStringLiteral("before is a cursor from an earlier page"));
        q.before = at;
    }
    if (const auto event = parameter(query, "event"))
        q.event = *event;
    if (const auto text = parameter(query, "text"))
        q.text = *text;
    const AuditPage page = audit_.read(q);
    if (!page.ok)
        return {500, compact(QJsonObject{{QStringLiteral("error"),
                                          QStringLiteral("the audit log cannot be read")}})};
    // The cursor goes out as text because many JSON readers keep numbers as doubles and would
    // round one above 2^53. It is null when the log gives no further page.
    return {200, compact(QJsonObject{
                     {QStringLiteral("events"), page.events},
                     {QStringLiteral("next"),
                      page.next ? QJsonValue(QString::number(*page.next)) : QJsonValue()}})};
}

ApiAnswer StatusApi::programs(const StatusSnapshot &snapshot, const QString &name) const
{
    const MachineSnapshot *m = snapshot.find(name);
    if (!m)
        return notFound();
    // The snapshot supplies only the two paths; the folders themselves are asked for their entries
    // on each request.
    return {200,
            compact(QJsonObject{
                {QStringLiteral("programs"), entriesJson(ProgramFiles(m->folder).list())},
                {QStringLiteral("failed"), entriesJson(ProgramFiles(m->failedFolder).list())}})};
}
