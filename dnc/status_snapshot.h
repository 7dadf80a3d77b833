#pragma once
// The server's state as the status page reads it: made on the server's
// thread at every change, then never changed again, so any number of the
// web server's threads read it at once without a lock and without ever
// touching a machine.
#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

struct TransferSummary {
    QString event; // "sent", "stored", "failed", "compare"
    QString file;
    QString result;
    QDateTime time;
    qint64 bytes = -1;

    bool operator==(const TransferSummary &) const = default;
};

struct ErrorSummary {
    QDateTime time;
    QString event;
    QString detail;

    bool operator==(const ErrorSummary &) const = default;
};

struct MachineSnapshot {
    QString name;
    QString preset;
    QString port;
    QString mode; // "request", "receive", "both"
    bool connected = false;
    QDateTime since; // when it was connected, or lost
    QString state;   // "idle", "sending", "receiving", "lost"
    QString program; // sending: the program
    qint64 line = 0;
    qint64 lines = 0;
    qint64 bytes = 0;      // sending or receiving: so far
    qint64 totalBytes = 0; // sending: all the program's bytes on the line
    std::optional<double> cps;
    std::optional<double> secondsLeft;
    QString detail; // lost: why
    std::optional<TransferSummary> lastTransfer;
    std::optional<ErrorSummary> lastError;
    QJsonObject profile;
    QString folder;       // its programs
    QString failedFolder; // what could not be kept whole

    bool operator==(const MachineSnapshot &) const = default;
};

struct StatusSnapshot {
    QDateTime started;
    // Counts up whenever a machine's row differs from the last snapshot's:
    // the page's ETag.
    std::uint64_t generation = 0;
    std::vector<MachineSnapshot> machines;

    const MachineSnapshot *find(const QString &name) const;
};

// The latest snapshot, handed from the server's thread to the web
// server's: a shared pointer swapped under a mutex, so a reader holds its
// snapshot as long as it answers, whatever is published meanwhile.
class StatusBoard
{
public:
    void publish(std::shared_ptr<const StatusSnapshot> snapshot);
    std::shared_ptr<const StatusSnapshot> current() const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const StatusSnapshot> current_ = std::make_shared<StatusSnapshot>();
};
