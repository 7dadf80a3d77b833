#pragma once
// Makes the status page's snapshots on the server's thread: each
// machine's state as its service tells it, with what the state alone
// does not say (how fast a transfer goes and how long it has left, since
// when the machine is connected, its last transfer and its last error),
// and hands them to the board the web server reads.
#include "dnc/audit_log.h"
#include "dnc/served_machine.h"
#include "dnc/status_snapshot.h"

#include <QDateTime>
#include <QJsonObject>

#include <deque>
#include <map>
#include <memory>
#include <utility>
#include <vector>

class StatusPublisher
{
public:
    // Characters per second are measured over this much of the transfer.
    static constexpr qint64 kRateWindowMs = 5000;
    // and not before this much of it has been seen.
    static constexpr qint64 kRateMinimumMs = 500;

    explicit StatusPublisher(StatusBoard &board);

    // An event of the audit log: a transfer's end or an error.
    void note(const AuditRecord &record);
    // The machines now, in the order they are shown; `clockMs` from any
    // steady clock.
    void publish(const std::vector<std::pair<const ServedMachine *, MachineState>> &machines,
                 qint64 clockMs);

    // A machine's profile as the page shows it (read only).
    static QJsonObject profileJson(const ServedMachine &machine);

private:
    struct Track {
        std::deque<std::pair<qint64, qint64>> samples; // clock ms, bytes
        QString transfer; // what the samples measure: state and program
        bool seen = false;
        bool connected = false;
        QDateTime linkSince;
        std::optional<TransferSummary> lastTransfer;
        std::optional<ErrorSummary> lastError;
        ServedMachine profileOf;
        QJsonObject profile;
    };

    StatusBoard &board_;
    QDateTime started_;
    std::map<QString, Track> tracks_;
    std::shared_ptr<const StatusSnapshot> last_;
};
