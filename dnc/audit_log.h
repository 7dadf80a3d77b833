#pragma once
// What the server did, for later: <data>/audit.jsonl, one JSON object a
// line, and <data>/status.json, each machine's state now.
//
// Each audit line goes to the file in one write(2) on a descriptor opened
// with O_APPEND, so lines never interleave and a server killed at any
// moment leaves only whole lines: a write is in the file whole or not at
// all, short only on a full disk, when what it added is cut off again.
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

enum class AuditEvent {
    Request,
    Sent,
    Received,
    Stored,
    Backup,
    Failed,
    Compare,
    Lost,
    Reconnected,
    Refused,
};

// "request", "sent", ... as the log spells them.
QString auditEventName(AuditEvent event);

struct AuditRecord {
    QDateTime time; // stored as UTC with milliseconds
    QString machine;
    AuditEvent event = AuditEvent::Request;
    QString file;
    qint64 bytes = -1; // -1: not told (written as null)
    QByteArray sha256; // lower-case hex; empty: not told
    QString result;    // "ok", "not found", ...
    QString detail;
};

// The hex SHA-256 of `bytes`, as records carry it.
QByteArray sha256Hex(const QByteArray &bytes);

// The line a record becomes, with its '\n'. A detail longer than
// kMaxDetail characters is cut, so a line stays a line a person reads.
QByteArray auditLine(const AuditRecord &record);

class AuditLog
{
public:
    static constexpr qsizetype kMaxDetail = 2000;

    // Opens (creates) `path` for appending; see error().
    explicit AuditLog(const QString &path);
    ~AuditLog();
    AuditLog(const AuditLog &) = delete;
    AuditLog &operator=(const AuditLog &) = delete;

    bool isOpen() const { return fd_ >= 0; }
    // Why the log could not be opened or the last append failed.
    QString error() const { return error_; }
    // Appends one line: true, or false with error() set.
    bool append(const AuditRecord &record);

private:
    QString path_;
    int fd_ = -1;
    QString error_;
};

// One machine's line in status.json.
struct MachineState {
    enum class Activity { Idle, Sending, Receiving, Lost };
    QString machine;
    Activity activity = Activity::Idle;
    QString file;          // sending: the program
    qint64 line = 0;       // sending: line n ...
    qint64 lines = 0;      // ... of m
    qint64 bytes = 0;      // receiving: bytes so far; sending: on the line so far
    qint64 totalBytes = 0; // sending: the program's bytes on the line
    QString detail;        // lost: why
    QDateTime since;       // when this activity began

    bool operator==(const MachineState &) const = default;
};

QString activityName(MachineState::Activity activity);

// status.json, rewritten atomically by the caller's clock (milliseconds of
// any steady clock). A change of what a machine does (its activity, the
// program, why it is lost) is written at once, so a state that lasts half
// a second still shows; progress alone (line n of m, bytes so far) at most
// once a second: offer() keeps it, and the next offer() or flushDue() after
// the second writes it. A state the file already holds writes nothing.
class StatusFile
{
public:
    static constexpr qint64 kMinIntervalMs = 1000;

    explicit StatusFile(const QString &path);

    // True when written now; error() tells a failed write (the old file is
    // then as it was, the state stays pending and is tried again a second
    // later, not at every change).
    bool offer(const QList<MachineState> &machines, qint64 nowMs);
    bool flushDue(qint64 nowMs);
    bool hasPending() const { return pending_; }
    QString error() const { return error_; }

    static QByteArray document(const QList<MachineState> &machines);

private:
    bool write(qint64 nowMs);

    QString path_;
    QList<MachineState> state_;
    QList<MachineState> inFile_; // what the last successful write wrote
    bool pending_ = false;
    bool written_ = false;
    qint64 lastWriteMs_ = 0;
    QString error_;
};
