#pragma once
// The status page's JSON answers, made from a snapshot and the files the
// server wrote (the audit log, the machines' folders): nothing here
// touches a machine. Every string in them comes from outside (machine
// names, program names, comments punched at a machine) and is escaped as
// JSON and nothing else; the page writes it as text.
#include "dnc/audit_reader.h"
#include "dnc/status_snapshot.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <string_view>

struct ApiAnswer {
    int status = 200;
    QByteArray body; // JSON, or a short reason for an error
};

// The machines' list of one snapshot. Its body is the same for every poll
// but for the server's clock ("now", kNowSize characters), so it is kept
// in the two parts around it and each answer writes the clock between.
struct MachinesList {
    static constexpr int kNowSize = 24; // yyyy-MM-ddTHH:mm:ss.zzzZ
    QByteArray etag;
    QByteArray beforeNow;
    QByteArray afterNow;
};

class StatusApi
{
public:
    static constexpr int kDefaultEvents = 100;
    static constexpr int kMaxEvents = 500;

    StatusApi(QString auditPath, QString version);

    // /api/machines, made once per snapshot by the web server however many
    // readers poll it.
    MachinesList machines(const StatusSnapshot &snapshot) const;
    // /api/machines/<name>
    ApiAnswer machine(const StatusSnapshot &snapshot, const QString &name) const;
    // /api/machines/<name>/events?<query>
    ApiAnswer events(const StatusSnapshot &snapshot, const QString &name,
                     std::string_view query) const;
    // /api/machines/<name>/programs
    ApiAnswer programs(const StatusSnapshot &snapshot, const QString &name) const;

    // A machine's row of the list.
    static QJsonObject row(const MachineSnapshot &machine);
    static QString isoTime(const QDateTime &time);

private:
    ApiAnswer notFound() const;

    AuditReader audit_;
    QString version_;
};
