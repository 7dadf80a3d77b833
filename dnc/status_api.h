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

#include <cstdint>
#include <mutex>
#include <string_view>

struct ApiAnswer {
    int status = 200;
    QByteArray body; // JSON, or a short reason for an error
    QByteArray etag; // set for the machines' list
};

class StatusApi
{
public:
    static constexpr int kDefaultEvents = 100;
    static constexpr int kMaxEvents = 500;

    StatusApi(QString auditPath, QString version);

    // /api/machines; 304 with no body when `ifNoneMatch` names this state.
    ApiAnswer machines(const StatusSnapshot &snapshot, std::string_view ifNoneMatch) const;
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
    // The list's machines as JSON, made once per snapshot however many
    // readers poll it.
    mutable std::mutex cacheMutex_;
    mutable std::uint64_t cachedGeneration_ = 0;
    mutable QByteArray cachedMachines_;
};
