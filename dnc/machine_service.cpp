#include "dnc/machine_service.h"

#include "dnc/program_folder.h"
#include "dnc/program_restart.h"
#include "dnc/program_store.h"
#include "dnc/received_name.h"
#include "machine/receive_decoder.h"
#include "machine/send_framer.h"
#include "serial/serial_port.h"
#include "text/program_compare.h"
#include "text/program_text.h"

#include <QFileInfo>
#include <QTimer>

#include <algorithm>

namespace
{

// A send hands the port this much at a time, and no more while this much
// is still queued to its writer: a machine that holds the line costs a few
// kilobytes, never the program.
constexpr qsizetype kHandBlock = 4096;
constexpr qint64 kQueuedLimit = 16 * 1024;
constexpr int kPumpMs = 10;

QString restartText(const RestartPoint &at)
{
    switch (at.by) {
    case RestartPoint::By::Block:
        return QStringLiteral("from block N%1").arg(at.value);
    case RestartPoint::By::Line:
        return QStringLiteral("from line %1").arg(at.value);
    case RestartPoint::By::Tool:
        return QStringLiteral("from tool %1").arg(at.value);
    case RestartPoint::By::None:
        break;
    }
    return QString();
}

bool isNetworkPort(const QString &path)
{
    return path.contains(QStringLiteral("://"));
}

} // namespace

MachineService::MachineService(const ServedMachine &machine, ServiceJournal &journal,
                               QObject *parent)
    : QObject(parent), machine_(machine), journal_(journal)
{
    if (!machine_.requestPattern.isEmpty())
        pattern_ = RequestPattern(machine_.requestPattern);
    state_.machine = name();
    state_.since = QDateTime::currentDateTimeUtc();
    retryTimer_ = new QTimer(this);
    retryTimer_->setSingleShot(true);
    connect(retryTimer_, &QTimer::timeout, this, &MachineService::open);
    deviceTimer_ = new QTimer(this);
    deviceTimer_->setInterval(kDeviceWatchMs);
    connect(deviceTimer_, &QTimer::timeout, this, &MachineService::watchDevice);
    quietTimer_ = new QTimer(this);
    quietTimer_->setSingleShot(true);
    quietTimer_->setInterval(std::max(50, int(machine_.profile.receive.quietSeconds * 1000)));
    connect(quietTimer_, &QTimer::timeout, this, &MachineService::quietLine);
    pumpTimer_ = new QTimer(this);
    pumpTimer_->setInterval(kPumpMs);
    connect(pumpTimer_, &QTimer::timeout, this, &MachineService::pump);
    resetReceive();
}

MachineService::~MachineService()
{
    if (!stopped_)
        stop(QStringLiteral("the server ends"));
}

MachineState MachineService::state()
{
    if (sending_ && port_) {
        const qint64 delivered = port_->DeliveredBytes() - deliveredBase_;
        const auto &ends = sending_->lineEnds;
        state_.line = std::min<qint64>(
            qint64(std::upper_bound(ends.begin(), ends.end(), delivered) - ends.begin()) + 1,
            qint64(ends.size()));
        state_.lines = qint64(ends.size());
        state_.bytes = std::min<qint64>(delivered, sending_->wire.size());
        state_.totalBytes = sending_->wire.size();
    }
    if (state_.activity == MachineState::Activity::Receiving)
        state_.bytes = programRaw_;
    return state_;
}

void MachineService::start()
{
    stopped_ = false;
    open();
}

void MachineService::stop(const QString &why)
{
    if (stopped_)
        return;
    stopped_ = true;
    retryTimer_->stop();
    deviceTimer_->stop();
    pumpTimer_->stop();
    if (started_)
        programEnded(false, why);
    if (sending_)
        endSend(QStringLiteral("stopped"), why);
    queue_.clear();
    if (port_) {
        port_->OnReceiveData = nullptr;
        port_->OnRequestHangup = nullptr;
        port_->StopComm();
    }
    open_ = false;
}

void MachineService::open()
{
    if (stopped_ || open_)
        return;
    deviceTimer_->stop();
    port_ = std::make_unique<SerialPort>();
    port_->setNewComport(machine_.portPath);
    port_->setLine(machine_.profile.line);
    QString why;
    bool started = false;
    try {
        started = port_->StartComm();
        if (!started)
            why = QStringLiteral("its threads could not start");
    } catch (const AppError &e) {
        why = e.detail().isEmpty() ? e.message() : e.message() + QStringLiteral(": ") + e.detail();
    }
    if (stopped_) {
        // Told to stop while a network port was answering.
        port_->StopComm();
        return;
    }
    if (!started) {
        port_.reset();
        portLost(why);
        return;
    }
    open_ = true;
    port_->OnReceiveData = [this](const void *buffer, std::uint16_t length) {
        received(static_cast<const char *>(buffer), length);
    };
    port_->OnRequestHangup = [this](QObject *) {
        portLost(port_ ? port_->LossReason() : QString());
    };
    retryMs_ = kRetryFirstMs;
    if (lostNoted_) {
        lostNoted_ = false;
        note(AuditEvent::Reconnected, machine_.portPath, QStringLiteral("ok"));
    }
    setActivity(MachineState::Activity::Idle);
}

void MachineService::portLost(const QString &reason)
{
    if (stopped_)
        return;
    const QString detail = reason.isEmpty() ? QStringLiteral("the port closed") : reason;
    if (open_) {
        open_ = false;
        port_->OnReceiveData = nullptr;
        port_->OnRequestHangup = nullptr;
        port_->StopComm();
        if (started_)
            programEnded(false, QStringLiteral("the port was lost: ") + detail);
        if (sending_)
            endSend(QStringLiteral("lost"), detail);
        queue_.clear();
        pumpTimer_->stop();
    }
    // Logged once; the retries that fail after it are quiet until the port
    // is back.
    if (!lostNoted_) {
        lostNoted_ = true;
        note(AuditEvent::Lost, machine_.portPath, QStringLiteral("lost"), detail);
        setActivity(MachineState::Activity::Lost, detail);
    }
    scheduleRetry();
}

void MachineService::scheduleRetry()
{
    retryTimer_->start(retryMs_);
    retryMs_ = std::min(retryMs_ * 2, kRetryMaxMs);
    if (!isNetworkPort(machine_.portPath)) {
        deviceWasThere_ = QFileInfo::exists(machine_.portPath);
        deviceTimer_->start();
    }
}

void MachineService::watchDevice()
{
    // A link under /dev/serial/by-id that comes back, a tty that is
    // plugged in again: open now rather than at the next retry.
    const bool there = QFileInfo::exists(machine_.portPath);
    if (there && !deviceWasThere_) {
        retryTimer_->stop();
        open();
    }
    deviceWasThere_ = there;
}

void MachineService::resetReceive()
{
    decoder_ = std::make_unique<ReceiveDecoder>(machine_.profile);
    program_.clear();
    programRaw_ = 0;
    started_ = false;
    quietTimer_->stop();
}

void MachineService::received(const char *data, qsizetype size)
{
    if (std::find(data, data + size, '\x11') != data + size)
        xonSeen_ = true;
    while (size > 0) {
        const qsizetype used = decoder_->feed(data, size, program_);
        // Line ends and blanks after a program's end (the rest of its `%`
        // line, a trailer) begin no program of their own.
        if (!started_)
            started_ = std::any_of(program_.cbegin(), program_.cend(),
                                   [](char c) { return c != '\r' && c != ' ' && c != '\t'; });
        if (started_) {
            programRaw_ += used;
            if (state_.activity != MachineState::Activity::Receiving && !sending_)
                setActivity(MachineState::Activity::Receiving);
        }
        data += used;
        size -= used;
        if (decoder_->ended()) {
            programEnded(true, QString());
            continue;
        }
        if (program_.size() > kMaxProgram) {
            programEnded(false,
                         QStringLiteral("more than %1 bytes without an end").arg(kMaxProgram));
            continue;
        }
        if (used == 0)
            break;
    }
    if (!program_.isEmpty())
        quietTimer_->start();
}

void MachineService::quietLine()
{
    if (!started_) {
        resetReceive();
        return;
    }
    if (decoder_->endsByQuietTime())
        programEnded(true, QString());
    else
        programEnded(false, QStringLiteral("the line was quiet for %1 s before the program's end")
                                .arg(machine_.profile.receive.quietSeconds));
}

void MachineService::programEnded(bool complete, const QString &why)
{
    const QByteArray fileBytes = editorTextToFileText(program_);
    const qint64 raw = programRaw_;
    resetReceive();
    if (!sending_)
        setActivity(MachineState::Activity::Idle);
    if (fileBytes.trimmed().isEmpty())
        return;
    if (!complete) {
        storeFailed(fileBytes, why);
        return;
    }
    note(AuditEvent::Received, QString(), QStringLiteral("ok"),
         QStringLiteral("%1 bytes on the line").arg(raw), fileBytes.size(), sha256Hex(fileBytes));
    handleProgram(fileBytes);
}

void MachineService::handleProgram(const QByteArray &fileBytes)
{
    if (machine_.takesRequests()) {
        const ProgramRequest request = parseProgramRequest(fileBytes, pattern_);
        switch (request.kind) {
        case ProgramRequest::Kind::Send:
            serveRequest(request);
            return;
        case ProgramRequest::Kind::Compare:
            compareNext_ = request.names.value(0);
            note(AuditEvent::Request, compareNext_, QStringLiteral("compare next"),
                 QStringLiteral("the next program punched is compared with it"));
            return;
        case ProgramRequest::Kind::Refused:
            note(AuditEvent::Refused, request.names.join(u' '), QStringLiteral("refused"),
                 request.error);
            return;
        case ProgramRequest::Kind::None:
            break;
        }
    }
    if (!compareNext_.isEmpty()) {
        const QString name = compareNext_;
        compareNext_.clear();
        compare(name, fileBytes);
        return;
    }
    if (!machine_.receives()) {
        note(AuditEvent::Refused, QString(), QStringLiteral("not stored"),
             QStringLiteral("a program that asks for nothing, and DNC is request"),
             fileBytes.size(), sha256Hex(fileBytes));
        return;
    }
    storeProgram(fileBytes);
}

void MachineService::serveRequest(const ProgramRequest &request)
{
    note(AuditEvent::Request, request.names.join(u' '), QStringLiteral("ok"),
         restartText(request.restart));
    // The operator switches the control to read meanwhile; its XON, when
    // the framing waits for one, counts only from now on.
    xonSeen_ = false;
    ++pendingDelays_;
    QTimer::singleShot(machine_.requestDelayMs, this, [this, request] {
        --pendingDelays_;
        if (!stopped_ && open_)
            answerRequest(request);
    });
}

void MachineService::answerRequest(const ProgramRequest &request)
{
    const ProgramFolder folder(machine_.profile.folder, machine_.profile.extensions);
    for (const QString &name : request.names) {
        const ProgramLookup found = folder.find(name);
        if (!found.found) {
            note(AuditEvent::Request, name, QStringLiteral("not found"), found.reason);
            if (machine_.reply)
                queueReply(QStringLiteral("(NOT FOUND %1)").arg(name));
            continue;
        }
        QByteArrayList lines;
        QString problem;
        if (request.restart.by != RestartPoint::By::None) {
            const RestartPlan plan =
                planRestart(found.bytes, request.restart, machine_.restartState);
            if (!plan.ok) {
                note(AuditEvent::Refused, found.path, QStringLiteral("refused"), plan.error);
                continue;
            }
            for (const QString &w : plan.warnings)
                note(AuditEvent::Request, found.path, QStringLiteral("warning"), w);
            lines = plan.lines;
        } else {
            lines = fileTextToEditorText(found.bytes).split('\r');
        }
        Outgoing out;
        out.name = name;
        out.file = found.path;
        out.sha256 = sha256Hex(found.bytes);
        out.fileBytes = found.bytes.size();
        if (!frame(lines, out, problem)) {
            note(AuditEvent::Refused, found.path, QStringLiteral("refused"), problem);
            continue;
        }
        queue_.push_back(std::move(out));
    }
    pump();
}

bool MachineService::frame(const QByteArrayList &lines, Outgoing &out, QString &problem) const
{
    SendFramer framer(machine_.profile);
    for (const QByteArray &l : lines)
        framer.scan(l);
    problem = framer.problem();
    if (!problem.isEmpty())
        return false;
    qsizetype lead = 0;
    out.lineEnds.reserve(size_t(lines.size()));
    for (const QByteArray &l : lines) {
        framer.frame(l, out.wire, lead);
        out.lineEnds.push_back(out.wire.size());
    }
    return true;
}

void MachineService::queueReply(const QString &text)
{
    Outgoing out;
    out.name = text;
    QString problem;
    if (!frame({text.toLatin1()}, out, problem)) {
        note(
            AuditEvent::Refused, QString(), QStringLiteral("no reply"),
            QStringLiteral("the reply %1 cannot be framed for the machine: %2").arg(text, problem));
        return;
    }
    queue_.push_back(std::move(out));
}

void MachineService::pump()
{
    if (!open_ || !port_)
        return;
    if (!sending_) {
        if (queue_.empty()) {
            pumpTimer_->stop();
            return;
        }
        if (machine_.profile.send.waitForXon && !xonSeen_) {
            if (!xonWait_.isValid())
                xonWait_.start();
            if (xonWait_.elapsed() > kXonWaitMs) {
                xonWait_.invalidate();
                const Outgoing &first = queue_.front();
                note(AuditEvent::Refused, first.file.isEmpty() ? first.name : first.file,
                     QStringLiteral("no XON"),
                     QStringLiteral("the machine sent no XON within %1 s").arg(kXonWaitMs / 1000));
                queue_.clear();
                pumpTimer_->stop();
                return;
            }
            pumpTimer_->start();
            return;
        }
        xonWait_.invalidate();
        sending_ = std::make_unique<Outgoing>(std::move(queue_.front()));
        queue_.pop_front();
        handed_ = 0;
        deliveredBase_ = port_->DeliveredBytes();
        state_.file =
            sending_->file.isEmpty() ? sending_->name : QFileInfo(sending_->file).fileName();
        setActivity(MachineState::Activity::Sending);
        pumpTimer_->start();
    }
    const QByteArray &wire = sending_->wire;
    while (handed_ < wire.size() && port_->PendingWriteBytes() < kQueuedLimit) {
        const qsizetype n = std::min<qsizetype>(kHandBlock, wire.size() - handed_);
        if (!port_->WriteCommData(wire.constData() + handed_, std::uint16_t(n))) {
            portLost(port_->LossReason().isEmpty() ? QStringLiteral("the port's writer ended")
                                                   : port_->LossReason());
            return;
        }
        handed_ += n;
    }
    if (handed_ == wire.size() && port_->UnsentBytes() == 0) {
        endSend(QStringLiteral("ok"), QString());
        if (!queue_.empty() || sending_)
            pump();
        else
            pumpTimer_->stop();
    }
}

void MachineService::endSend(const QString &result, const QString &detail)
{
    const std::unique_ptr<Outgoing> done = std::move(sending_);
    QString text = detail;
    if (result != u"ok")
        text = QStringLiteral("%1 of %2 bytes handed to the port%3")
                   .arg(handed_)
                   .arg(done->wire.size())
                   .arg(detail.isEmpty() ? QString() : QStringLiteral(": ") + detail);
    if (done->file.isEmpty())
        note(AuditEvent::Sent, done->name, result, text.isEmpty() ? QStringLiteral("reply") : text,
             done->wire.size());
    else
        note(AuditEvent::Sent, done->file, result, text, done->fileBytes, done->sha256);
    state_.file.clear();
    state_.line = state_.lines = 0;
    state_.bytes = state_.totalBytes = 0;
    if (!stopped_ && open_)
        setActivity(!started_ ? MachineState::Activity::Idle : MachineState::Activity::Receiving);
}

void MachineService::compare(const QString &name, const QByteArray &punched)
{
    const ProgramFolder folder(machine_.profile.folder, machine_.profile.extensions);
    const ProgramLookup found = folder.find(name);
    if (!found.found) {
        note(AuditEvent::Compare, name, QStringLiteral("not found"), found.reason, punched.size(),
             sha256Hex(punched));
        if (machine_.reply)
            queueReply(QStringLiteral("(NOT FOUND %1)").arg(name));
        pump();
        return;
    }
    CompareOptions options;
    options.ignoreBlockNumbers = machine_.compareIgnoresN;
    QString reply;
    if (programsEqual(found.bytes, punched, options)) {
        note(AuditEvent::Compare, found.path, QStringLiteral("ok"), QStringLiteral("the same"),
             punched.size(), sha256Hex(punched));
        reply = QStringLiteral("(CMP %1 OK)").arg(name);
    } else {
        const ComparedLines disk(found.bytes, options);
        const ComparedLines machine(punched, options);
        const std::vector<LineDifference> diff = diffLines(machine, disk);
        qint64 machineLine = 0;
        qint64 diskLine = 0;
        QString detail;
        if (!diff.empty()) {
            const LineDifference &d = diff.front();
            const auto lineOf = [](const ComparedLines &lines, qsizetype i) {
                return i < lines.size()
                           ? lines.sourceLine(i)
                           : (lines.size() ? lines.sourceLine(lines.size() - 1) + 1 : 1);
            };
            machineLine = lineOf(machine, d.aFirst);
            diskLine = lineOf(disk, d.bFirst);
            detail = QStringLiteral("punched line %1: %2 | file line %3: %4")
                         .arg(machineLine)
                         .arg(d.aCount ? QString::fromLatin1(machine.line(d.aFirst))
                                       : QStringLiteral("(none)"))
                         .arg(diskLine)
                         .arg(d.bCount ? QString::fromLatin1(disk.line(d.bFirst))
                                       : QStringLiteral("(none)"));
        }
        note(AuditEvent::Compare, found.path, QStringLiteral("diff"), detail, punched.size(),
             sha256Hex(punched));
        reply = QStringLiteral("(CMP %1 DIFF LINE %2)").arg(name).arg(machineLine);
    }
    if (machine_.reply) {
        xonSeen_ = false;
        ++pendingDelays_;
        QTimer::singleShot(machine_.requestDelayMs, this, [this, reply] {
            --pendingDelays_;
            if (!stopped_ && open_) {
                queueReply(reply);
                pump();
            }
        });
    }
}

void MachineService::storeProgram(const QByteArray &fileBytes)
{
    const QString fileName = receivedProgramName(fileBytes, name(), machine_.profile.extensions,
                                                 QDateTime::currentDateTime());
    const ProgramStore store(machine_.storeFolder(), machine_.backups);
    const StoreOutcome outcome = store.store(fileName, fileBytes);
    const QByteArray sha = sha256Hex(fileBytes);
    switch (outcome.result) {
    case StoreOutcome::Result::Written:
        if (!outcome.backup.isEmpty())
            note(AuditEvent::Backup, outcome.backup, QStringLiteral("ok"),
                 QStringLiteral("the older %1").arg(fileName));
        note(AuditEvent::Stored, outcome.path, QStringLiteral("ok"), QString(), fileBytes.size(),
             sha);
        break;
    case StoreOutcome::Result::Unchanged:
        note(AuditEvent::Stored, outcome.path, QStringLiteral("unchanged"),
             QStringLiteral("the same as the file on disk"), fileBytes.size(), sha);
        break;
    case StoreOutcome::Result::Failed:
        note(AuditEvent::Refused, fileName, QStringLiteral("not stored"), outcome.error,
             fileBytes.size(), sha);
        storeFailed(fileBytes, outcome.error);
        break;
    }
}

void MachineService::storeFailed(const QByteArray &fileBytes, const QString &why)
{
    const ProgramStore store(machine_.storeFolder(), machine_.backups);
    const StoreOutcome outcome = store.storeFailed(name(), fileBytes, QDateTime::currentDateTime());
    if (outcome.result == StoreOutcome::Result::Failed)
        note(AuditEvent::Failed, QString(), QStringLiteral("lost"),
             why + QStringLiteral("; and failed/ cannot take it: ") + outcome.error,
             fileBytes.size(), sha256Hex(fileBytes));
    else
        note(AuditEvent::Failed, outcome.path, QStringLiteral("incomplete"), why, fileBytes.size(),
             sha256Hex(fileBytes));
}

void MachineService::note(AuditEvent event, const QString &file, const QString &result,
                          const QString &detail, qint64 bytes, const QByteArray &sha)
{
    AuditRecord r;
    r.machine = name();
    r.event = event;
    r.file = file;
    r.result = result;
    r.detail = detail;
    r.bytes = bytes;
    r.sha256 = sha;
    journal_.record(std::move(r));
}

void MachineService::setActivity(MachineState::Activity activity, const QString &detail)
{
    if (state_.activity != activity) {
        state_.activity = activity;
        state_.since = QDateTime::currentDateTimeUtc();
    }
    state_.detail = detail;
    if (activity != MachineState::Activity::Receiving)
        state_.bytes = 0;
    journal_.stateChanged();
}
