#pragma once
// One machine's events from the audit log, newest first, for the status
// page: read from the file's end backwards, a bounded amount per call, so
// a log of years costs a request no more than a recent one. A cursor (the
// byte offset where a page ended) goes on from there.
#include <QDateTime>
#include <QJsonArray>
#include <QString>

#include <optional>

struct AuditQuery {
    QString machine;
    QString event;                // empty: any
    QString text;                 // empty: any; else in file, result or detail (any case)
    QDateTime since;              // invalid: from the start
    std::optional<qint64> before; // the cursor: events that start before this offset
    int limit = 100;
};

struct AuditPage {
    QJsonArray events;
    // Where the next page starts, or none at the log's start (or `since`).
    std::optional<qint64> next;
    bool ok = true; // false: the log could not be read
};

class AuditReader
{
public:
    // The most read from the file for one page; a page that has not found
    // its events in that much ends early with a cursor.
    static constexpr qint64 kMaxScan = qint64(4) << 20;

    explicit AuditReader(QString path);
    AuditPage read(const AuditQuery &query) const;

private:
    QString path_;
};
