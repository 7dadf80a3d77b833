#include "dnc/audit_log.h"

#include "dnc/file_replace.h"
#include "os/error_text.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QString auditEventName(AuditEvent event)
{
    switch (event) {
    case AuditEvent::Request:
        return QStringLiteral("request");
    case AuditEvent::Sent:
        return QStringLiteral("sent");
    case AuditEvent::Received:
        return QStringLiteral("received");
    case AuditEvent::Stored:
        return QStringLiteral("stored");
    case AuditEvent::Backup:
        return QStringLiteral("backup");
    case AuditEvent::Failed:
        return QStringLiteral("failed");
    case AuditEvent::Compare:
        return QStringLiteral("compare");
    case AuditEvent::Lost:
        return QStringLiteral("lost");
    case AuditEvent::Reconnected:
        return QStringLiteral("reconnected");
    case AuditEvent::Refused:
        return QStringLiteral("refused");
    }
    return QStringLiteral("unknown");
}

QByteArray sha256Hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

QByteArray auditLine(const AuditRecord &r)
{
    QJsonObject o;
    o.insert(QStringLiteral("time"),
             r.time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")));
    o.insert(QStringLiteral("machine"), r.machine);
    o.insert(QStringLiteral("event"), auditEventName(r.event));
    o.insert(QStringLiteral("file"), r.file);
    o.insert(QStringLiteral("bytes"), r.bytes < 0 ? QJsonValue() : QJsonValue(r.bytes));
    o.insert(QStringLiteral("sha256"),
             r.sha256.isEmpty() ? QJsonValue() : QJsonValue(QString::fromLatin1(r.sha256)));
    o.insert(QStringLiteral("result"), r.result);
    o.insert(QStringLiteral("detail"), r.detail.left(AuditLog::kMaxDetail));
    // Compact JSON escapes every control character, so the line has no
    // line break but its last.
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

AuditLog::AuditLog(const QString &path) : path_(path)
{
    fd_ = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
                 0644);
    if (fd_ < 0)
        error_ =
            QStringLiteral("cannot open the audit log %1: %2").arg(path, systemErrorText(errno));
}

AuditLog::~AuditLog()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool AuditLog::append(const AuditRecord &record)
{
    if (fd_ < 0)
        return false;
    const QByteArray line = auditLine(record);
    struct stat before {
    };
    const bool sized = ::fstat(fd_, &before) == 0;
    ssize_t n;
    do {
        n = ::write(fd_, line.constData(), static_cast<size_t>(line.size()));
    } while (n < 0 && errno == EINTR);
    if (n == line.size()) {
        error_.clear();
        return true;
    }
    const int err = n < 0 ? errno : ENOSPC;
    // A short write (full disk) left part of a line: cut it off again, so
    // the next line starts on a line of its own. The server is the file's
    // only writer, so the size before is still the end of the last line.
    if (n > 0 && sized)
        (void)::ftruncate(fd_, before.st_size);
    error_ =
        QStringLiteral("cannot append to the audit log %1: %2").arg(path_, systemErrorText(err));
    return false;
}

QString activityName(MachineState::Activity activity)
{
    switch (activity) {
    case MachineState::Activity::Idle:
        return QStringLiteral("idle");
    case MachineState::Activity::Sending:
        return QStringLiteral("sending");
    case MachineState::Activity::Receiving:
        return QStringLiteral("receiving");
    case MachineState::Activity::Lost:
        return QStringLiteral("lost");
    }
    return QStringLiteral("unknown");
}

StatusFile::StatusFile(const QString &path) : path_(path) {}

QByteArray StatusFile::document(const QList<MachineState> &machines)
{
    QJsonArray list;
    for (const MachineState &m : machines) {
        QJsonObject o;
        o.insert(QStringLiteral("machine"), m.machine);
        o.insert(QStringLiteral("state"), activityName(m.activity));
        if (m.activity == MachineState::Activity::Sending) {
            o.insert(QStringLiteral("file"), m.file);
            o.insert(QStringLiteral("line"), m.line);
            o.insert(QStringLiteral("lines"), m.lines);
        }
        if (m.activity == MachineState::Activity::Receiving)
            o.insert(QStringLiteral("bytes"), m.bytes);
        if (!m.detail.isEmpty())
            o.insert(QStringLiteral("detail"), m.detail);
        if (m.since.isValid())
            o.insert(QStringLiteral("since"),
                     m.since.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")));
        list.append(o);
    }
    QJsonObject root;
    root.insert(QStringLiteral("machines"), list);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

namespace
{

// The same activity of the same machines: only progress differs.
bool sameActivities(const QList<MachineState> &a, const QList<MachineState> &b)
{
    return std::equal(
        a.begin(), a.end(), b.begin(), b.end(), [](const MachineState &x, const MachineState &y) {
            return x.machine == y.machine && x.activity == y.activity && x.file == y.file &&
                   x.lines == y.lines && x.detail == y.detail && x.since == y.since;
        });
}

} // namespace

bool StatusFile::offer(const QList<MachineState> &machines, qint64 nowMs)
{
    state_ = machines;
    pending_ = !written_ || !error_.isEmpty() || state_ != inFile_;
    if (!pending_)
        return false;
    const bool failedLately = !error_.isEmpty() && nowMs - lastWriteMs_ < kMinIntervalMs;
    if (written_ && !failedLately && !sameActivities(state_, inFile_))
        return write(nowMs);
    return flushDue(nowMs);
}

bool StatusFile::flushDue(qint64 nowMs)
{
    if (!pending_ || (written_ && nowMs - lastWriteMs_ < kMinIntervalMs))
        return false;
    return write(nowMs);
}

bool StatusFile::write(qint64 nowMs)
{
    // A failed write counts as a write for the rate too: a full disk is
    // tried again a second later, not at every change.
    // Whole and in place, not synced: the file shows the moment and is
    // written again at every start, and a disk wait at every change would
    // be every machine's wait, on the one thread that serves them all.
    error_ = replaceFileAtomically(path_, document(state_), Durability::Unsynced);
    written_ = true;
    lastWriteMs_ = nowMs;
    pending_ = !error_.isEmpty();
    if (!pending_)
        inFile_ = state_;
    return error_.isEmpty();
}
