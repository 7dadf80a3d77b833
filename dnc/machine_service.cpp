/*
 * Serves one machine over its port from the event loop. Incoming bytes pass through received()
 * into the decoder and the spool; programEnded() then has a whole program answered as a request,
 * compared or stored. Answers go into queue_, which pump() sends one entry at a time. Port
 * callbacks, timers and delayed answers all meet in these methods and share open_, stopped_,
 * started_ and sending_, so the order in which those change matters. A lost port drops the running
 * transfer and the queue, and is opened again after growing delays until stop().
 */
#include "dnc/machine_service.h"

#include "dnc/program_folder.h"
#include "dnc/program_restart.h"
#include "dnc/program_store.h"
#include "dnc/received_name.h"
#include "line/line_settings.h"
#include "machine/receive_decoder.h"
#include "machine/send_framer.h"
#include "serial/serial_port.h"
#include "text/program_compare.h"
#include "text/program_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace
{

// A send hands the port this much at a time, and no more while this much
// is still queued to its writer: a machine that holds the line costs a few
// kilobytes, never the program.
constexpr qsizetype kHandBlock = 4096;
// Tested before a block is handed over, so the queue can reach 16383 + 4096 = 20479 bytes.
constexpr qint64 kQueuedLimit = 16 * 1024;
// A slow line's reader looks at it this often when nothing is being sent:
// a request's end is seen within it (its REQUEST DELAY counts from then),
// and 64 machines at 9600 baud cost the server 25 reads a second each
// instead of one per character.
constexpr int kReadRestMs = 40;
// Once what comes can no longer be a request, nothing waits for its end
// but the store: the reader rests until the receive grid's line (140 ms),
// as the window's receive does, and 64 machines cost 7 reads a second each.
constexpr int kProgramRestMs = 0;
// More is handed over once the writer is down to this.
constexpr qint64 kQueuedRefill = kQueuedLimit / 2;

// How long the line takes for `bytes` at the machine's rate (12 bits a
// character: the longest framing), within bounds: a device that reports
// bytes it does not send (held by CTS) is looked at again now and then.
int drainMs(qint64 bytes, const LineSettings &line)
{
    const std::uint32_t rate = LineRates::rateOf(line.baudOrdinal);
    // An unknown rate would divide by zero below, so a short fixed wait is used.
    if (rate == 0)
        return 10;
    // At 9600 baud, 96 bytes give 96 * 12 * 1000 / 9600 + 1 = 121 ms; 960 bytes give 1201, cut to
    // 1000.
    return int(std::clamp<qint64>(bytes * 12 * 1000 / rate + 1, 2, 1000));
}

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
    // Such a path has no device file, so scheduleRetry() does not watch for one.
    return path.contains(QStringLiteral("://"));
}

} // namespace

MachineService::MachineService(const ServedMachine &machine, ServiceJournal &journal,
                               const QString &spoolDir, QObject *parent)
    : QObject(parent), machine_(machine), journal_(journal)
{
    // The encoding keeps a machine's name from being read as a path: "A/B" becomes "A%2FB.part".
    // Without a spool folder the path stays empty and nothing is spooled.
    if (!spoolDir.isEmpty())
        spoolPath_ = spoolDir + QLatin1Char('/') +
                     QString::fromLatin1(name().toUtf8().toPercentEncoding()) +
                     QStringLiteral(".part");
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
    // A setting of 0.5 gives 500 ms, and one of 0 gives the floor of 50 ms, so that a short gap
    // between two reads does not end a program.
    quietTimer_->setInterval(std::max(50, int(machine_.profile.receive.quietSeconds * 1000)));
    connect(quietTimer_, &QTimer::timeout, this, &MachineService::quietLine);
    drainTimer_ = new QTimer(this);
    drainTimer_->setSingleShot(true);
    connect(drainTimer_, &QTimer::timeout, this, &MachineService::pump);
    xonTimer_ = new QTimer(this);
    xonTimer_->setSingleShot(true);
    xonTimer_->setInterval(kXonWaitMs);
    connect(xonTimer_, &QTimer::timeout, this, &MachineService::xonWaitEnded);
    // Has to come after the timers are made, because it stops quietTimer_. It also makes the first
    // decoder.
    resetReceive();
}

MachineService::~MachineService()
{
    // stop() goes before the spool is closed: it may still have a half-received program to put in
    // failed/ and the spool to empty after it.
    if (!stopped_)
        stop(QStringLiteral("the server ends"));
    if (spoolFd_ >= 0)
        ::close(spoolFd_);
}

MachineState MachineService::state()
{
    if (sending_ && port_) {
        // The port counts delivered bytes over its whole life; the base taken when this send began
        // turns that into this program's share.
        const qint64 delivered = port_->DeliveredBytes() - deliveredBase_;
        const auto &ends = sending_->lineEnds;
        // The line being sent is the first whose end lies beyond the delivered bytes. With ends
        // 10, 25, 40 and 10 bytes delivered, one end is passed and the line is 2; with 40
        // delivered the sum would be 4 and is held at 3.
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
    // Before open(), since the first bytes received would be written over what the last run left
    // in the spool.
    recoverSpool();
    open();
}

void MachineService::recoverSpool()
{
    // Temporary files of a store or a failed/ copy the server was killed
    // in: never a program, always the server's own, named after its pid.
    for (const QString &folder :
         {machine_.storeFolder(), machine_.storeFolder() + QStringLiteral("/failed")}) {
        const QDir dir(folder);
        for (const QString &f :
             dir.entryList({QStringLiteral(".kescomm-*.tmp")}, QDir::Files | QDir::Hidden)) {
            // From ".kescomm-1234-7.tmp" this takes 1234. Text that is no number gives 0, which
            // the test below rejects.
            const pid_t pid = pid_t(f.section(u'-', 1, 1).toLong());
            // Signal 0 sends nothing and just asks whether the process exists. ESRCH alone proves
            // that it is gone; a process of another user gives EPERM, and its file stays.
            if (pid > 0 && pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH)
                QFile::remove(dir.filePath(f));
        }
    }
    if (spoolPath_.isEmpty())
        return;
    QFile left(spoolPath_);
    // A missing or empty spool means that the last run ended with no program under way.
    if (left.size() > 0 && left.open(QIODevice::ReadOnly)) {
        // The limit bounds the memory a large leftover file can take. It is above kMaxProgram
        // because that one counts decoded text, and these are raw line bytes.
        const QByteArray raw = left.read(kMaxProgram * 2);
        left.close();
        // The spool holds bytes as they came from the line, so they go through a decoder again,
        // made from the profile as it is now.
        ReceiveDecoder decoder(machine_.profile);
        QByteArray text;
        for (qsizetype at = 0; at < raw.size();) {
            const qsizetype used = decoder.feed(raw.constData() + at, raw.size() - at, text);
            // A decoder that takes nothing more would keep this loop running for ever.
            if (used == 0)
                break;
            at += used;
        }
        const QByteArray fileBytes = editorTextToFileText(text);
        if (!fileBytes.trimmed().isEmpty())
            storeFailed(fileBytes,
                        QStringLiteral("the server ended while it came in (%1 bytes on "
                                       "the line); kept from its spool at the next start")
                            .arg(raw.size()));
    }
    // The descriptor stays open over stop() and a new start(). If it cannot be opened, spool() and
    // emptySpool() do nothing and programs are received without this copy.
    if (spoolFd_ < 0) {
        QDir().mkpath(QFileInfo(spoolPath_).absolutePath());
        spoolFd_ =
            ::open(QFile::encodeName(spoolPath_).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    }
    // Last, so that the old bytes are dropped after the copy to failed/ was tried.
    emptySpool();
}

// Writes at an offset of its own, which moves on after a full write alone; bytes of a short or
// failed write are overwritten by the next.
void MachineService::spool(const char *data, qsizetype size)
{
    if (spoolFd_ < 0 || size <= 0)
        return;
    // Not synced: a killed server's bytes are in the kernel's cache and
    // reach the disk; only a power cut can take the last of them.
    if (::pwrite(spoolFd_, data, size_t(size), off_t(spooled_)) == ssize_t(size))
        spooled_ += size;
}

void MachineService::emptySpool()
{
    if (spoolFd_ < 0)
        return;
    // The offset goes back to zero only together with the file's length; otherwise new bytes would
    // land in front of old ones.
    if (::ftruncate(spoolFd_, 0) == 0)
        spooled_ = 0;
}

void MachineService::stop(const QString &why)
{
    if (stopped_)
        return;
    // Set first, so that whatever the steps below set off finds the service stopped: portLost(),
    // open() and a delayed answer then return without acting.
    stopped_ = true;
    retryTimer_->stop();
    deviceTimer_->stop();
    drainTimer_->stop();
    xonTimer_->stop();
    // A half-received program is saved and a running send is logged while their data is still
    // there; the port is closed after that.
    if (started_)
        programEnded(false, why);
    if (sending_)
        endSend(QStringLiteral("stopped"), why);
    queue_.clear();
    if (port_) {
        // The callbacks go before StopComm(), so that closing cannot call back into a stopped
        // service.
        port_->OnReceiveData = nullptr;
        port_->OnReceiveBytes = nullptr;
        port_->OnRequestHangup = nullptr;
        port_->OnWritten = nullptr;
        // Also gives up an opening that waits for its server.
        port_->StopComm();
    }
    open_ = false;
    opening_ = false;
}

void MachineService::open()
{
    // The retry timer and the device watch can both come here; opening_ keeps the second from
    // starting another port over a pending one.
    if (stopped_ || open_ || opening_)
        return;
    deviceTimer_->stop();
    failedPort_.reset();
    port_ = std::make_unique<SerialPort>();
    port_->setNewComport(machine_.portPath);
    port_->setLine(machine_.profile.line);
    // Set directly and not through restFor(), which does nothing when the value is unchanged,
    // while a new port has yet to be told.
    restingLong_ = !machine_.takesRequests();
    port_->SetReadRest(std::chrono::milliseconds(restingLong_ ? kProgramRestMs : kReadRestMs));
    // A device server that is slow to answer (or never does) holds up no
    // other machine: its opening runs beside them, and this machine is
    // served once it is open.
    opening_ = true;
    port_->StartCommLater([this](bool started, const QString &why) {
        opening_ = false;
        opened(started, why);
    });
}

void MachineService::opened(bool started, const QString &why)
{
    // Never after stop(): its StopComm gives a pending opening up, and
    // `done` is then not called.
    if (!started) {
        // From inside the port's own call: it goes at the next opening.
        failedPort_ = std::move(port_);
        // open_ is still false here, so portLost() skips the clean-up of a running port, which
        // port_ no longer holds, and just notes the loss and plans a retry.
        portLost(why);
        return;
    }
    open_ = true;
    // All the bytes of one read at once: a program comes in a few hundred
    // bytes per wake-up, not a call per byte.
    port_->OnReceiveBytes = [this](const std::uint8_t *bytes, std::size_t count) {
        received(reinterpret_cast<const char *>(bytes), qsizetype(count));
    };
    // What else the port hands over as text (its line errors' words).
    port_->OnReceiveData = [this](const void *buffer, std::uint16_t length) {
        received(static_cast<const char *>(buffer), length);
    };
    port_->OnRequestHangup = [this](QObject *) {
        portLost(port_ ? port_->LossReason() : QString());
    };
    port_->OnWritten = [this](QObject *) { pump(); };
    // The next loss starts again from the shortest delay.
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
    // True for a port that was working, false for an opening that failed; only the first has
    // transfers to wind up.
    if (open_) {
        // Cleared before the transfers are ended, so that endSend() sets no activity and pump()
        // sends nothing on the dying port.
        open_ = false;
        port_->OnReceiveData = nullptr;
        port_->OnReceiveBytes = nullptr;
        port_->OnRequestHangup = nullptr;
        port_->OnWritten = nullptr;
        port_->StopComm();
        if (started_)
            programEnded(false, QStringLiteral("the port was lost: ") + detail);
        if (sending_)
            endSend(QStringLiteral("lost"), detail);
        // Answers still waiting are dropped; after a reconnect the machine has to ask again.
        queue_.clear();
        drainTimer_->stop();
        xonTimer_->stop();
    }
    // Logged once; the retries that fail after it are quiet until the port
    // is back.
    if (!lostNoted_) {
        lostNoted_ = true;
        note(AuditEvent::Lost, machine_.portPath, QStringLiteral("lost"), detail);
        setActivity(MachineState::Activity::Lost, detail);
    }
    // Outside the test above, since a retry that fails quietly needs a next one as well.
    scheduleRetry();
}

void MachineService::scheduleRetry()
{
    retryTimer_->start(retryMs_);
    // The delay just used is doubled for the next failure, so waits run t, 2t, 4t and so on up to
    // kRetryMaxMs.
    retryMs_ = std::min(retryMs_ * 2, kRetryMaxMs);
    if (!isNetworkPort(machine_.portPath)) {
        // Remembers whether the device exists now, so that watchDevice() reacts to its return and
        // not to its mere presence.
        deviceWasThere_ = QFileInfo::exists(machine_.portPath);
        deviceTimer_->start();
    }
}

void MachineService::watchDevice()
{
    // A link under /dev/serial/by-id that comes back, a tty that is
    // plugged in again: open now rather than at the next retry.
    const bool there = QFileInfo::exists(machine_.portPath);
    // A device that was there all along but fails to open is left to the retry timer; otherwise it
    // would be opened at each tick of this watch.
    if (there && !deviceWasThere_) {
        retryTimer_->stop();
        open();
    }
    deviceWasThere_ = there;
}

// Makes ready for the next program with a new decoder and zeroed counts. The spool is left alone
// on purpose: callers empty it once the bytes are dealt with.
void MachineService::resetReceive()
{
    decoder_ = std::make_unique<ReceiveDecoder>(machine_.profile);
    program_.clear();
    programRaw_ = 0;
    started_ = false;
    linesScanned_ = 0;
    textLines_ = 0;
    lineHasText_ = false;
    quietTimer_->stop();
    restFor(!machine_.takesRequests());
}

void MachineService::countTextLines()
{
    // linesScanned_ is a position in program_, not a count of lines. It is kept between calls, so
    // a byte is looked at once however many reads a program takes. The loop stops as soon as the
    // limit is passed.
    for (; linesScanned_ < program_.size() && textLines_ <= request_limits::kLinesLooked;
         ++linesScanned_) {
        const auto c = static_cast<unsigned char>(program_[linesScanned_]);
        if (c == '\r') {
            // Lines of blanks or control characters do not count: "O1\r\rG0\r" holds two text
            // lines, not three.
            if (lineHasText_)
                ++textLines_;
            lineHasText_ = false;
        } else if (c > ' ') {
            lineHasText_ = true;
        }
    }
    if (textLines_ > request_limits::kLinesLooked)
        restFor(true);
}

void MachineService::restFor(bool longRest)
{
    if (longRest == restingLong_)
        return;
    restingLong_ = longRest;
    if (port_)
        port_->SetReadRest(std::chrono::milliseconds(longRest ? kProgramRestMs : kReadRestMs));
}

void MachineService::received(const char *data, qsizetype size)
{
    // Looked for in the raw bytes, before the decoder sees them. The flag stays set until a new
    // request or comparison clears it.
    if (!xonSeen_ && std::find(data, data + size, '\x11') != data + size) {
        xonSeen_ = true;
        // A send that waits for it goes now; from the event loop, since a
        // port that fails the first write is stopped, and this is its
        // callback.
        if (!sending_ && !queue_.empty())
            QMetaObject::invokeMethod(this, &MachineService::pump, Qt::QueuedConnection);
    }
    // One read can hold the end of a program and the start of the next. The decoder takes its
    // part, and the loop gives what is left to the new decoder that resetReceive() made.
    while (size > 0) {
        const qsizetype used = decoder_->feed(data, size, program_);
        // Only the bytes the decoder took are spooled, so that after a program's end the rest goes
        // in the next program's spool.
        spool(data, used);
        // Line ends and blanks after a program's end (the rest of its `%`
        // line, a trailer) begin no program of their own.
        if (!started_)
            started_ = std::any_of(program_.cbegin(), program_.cend(),
                                   [](char c) { return c != '\r' && c != ' ' && c != '\t'; });
        if (started_) {
            if (!restingLong_)
                countTextLines();
            programRaw_ += used;
            // While a send runs it stays the activity shown; endSend() changes to receiving if a
            // program has begun meanwhile.
            if (state_.activity != MachineState::Activity::Receiving && !sending_)
                setActivity(MachineState::Activity::Receiving);
        }
        data += used;
        size -= used;
        if (decoder_->ended()) {
            programEnded(true, QString());
            continue;
        }
        // The limit is on decoded text. What has come so far goes to failed/, and the bytes after
        // it are taken as a new program.
        if (program_.size() > kMaxProgram) {
            programEnded(false,
                         QStringLiteral("more than %1 bytes without an end").arg(kMaxProgram));
            continue;
        }
        // Nothing was taken and nothing ended, so another turn would be the same; the rest of this
        // read is dropped.
        if (used == 0)
            break;
    }
    // Started anew by each read that leaves text behind, so the quiet time counts from the last
    // bytes. Mere blanks start it too, and quietLine() then clears them away.
    if (!program_.isEmpty())
        quietTimer_->start();
}

void MachineService::quietLine()
{
    // Just blanks or line ends came: there is no program to record, but the decoder and the spool
    // still have to be cleared.
    if (!started_) {
        resetReceive();
        emptySpool();
        return;
    }
    // Where the profile has no other end, silence is the normal end of a program; where it expects
    // an end, silence means the program is cut off.
    if (decoder_->endsByQuietTime())
        programEnded(true, QString());
    else
        programEnded(false, QStringLiteral("the line was quiet for %1 s before the program's end")
                                .arg(machine_.profile.receive.quietSeconds));
}

void MachineService::programEnded(bool complete, const QString &why)
{
    // The text and the raw count are taken out before resetReceive() clears them. After that the
    // receiver is ready, and nothing below may read program_.
    const QByteArray fileBytes = editorTextToFileText(program_);
    const qint64 raw = programRaw_;
    resetReceive();
    if (!sending_)
        setActivity(MachineState::Activity::Idle);
    // The spool is emptied only once the program is where it goes: a kill
    // before that leaves it for the next start.
    if (fileBytes.trimmed().isEmpty()) {
        emptySpool();
        return;
    }
    // A cut-off program is not looked at as a request, compared or stored under its name: half a
    // request could name another file.
    if (!complete) {
        storeFailed(fileBytes, why);
        emptySpool();
        return;
    }
    note(AuditEvent::Received, QString(), QStringLiteral("ok"),
         QStringLiteral("%1 bytes on the line").arg(raw), fileBytes.size(), sha256Hex(fileBytes));
    handleProgram(fileBytes);
    emptySpool();
}

// The order decides: a request comes first, then a comparison asked for earlier, then storing. A
// request that arrives while a comparison is due is therefore answered, and the comparison stays
// due.
void MachineService::handleProgram(const QByteArray &fileBytes)
{
    if (machine_.takesRequests()) {
        const ProgramRequest request = parseProgramRequest(fileBytes, pattern_);
        switch (request.kind) {
        case ProgramRequest::Kind::Send:
            serveRequest(request);
            return;
        case ProgramRequest::Kind::Compare:
            // A second compare request replaces the first. With no name the text stays empty and
            // nothing is due.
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
    // Before the receives() test, so that a machine set to requests alone can still have a program
    // compared.
    if (!compareNext_.isEmpty()) {
        const QString name = compareNext_;
        // Cleared before the comparison, so that it holds for one program, whatever the result.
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
    // the framing waits for one, counts only from now on. A precise timer:
    // Qt's default for two seconds and more may fire 5 % (100 ms) late.
    xonSeen_ = false;
    ++pendingDelays_;
    // The request is captured by copy, as the caller's is gone when the timer fires. With `this`
    // as context, the call is dropped if the service is deleted first.
    QTimer::singleShot(machine_.requestDelayMs, Qt::PreciseTimer, this, [this, request] {
        --pendingDelays_;
        // The port may have been lost or the service stopped during the delay; the answer is then
        // dropped without a record.
        if (!stopped_ && open_)
            answerRequest(request);
    });
}

void MachineService::answerRequest(const ProgramRequest &request)
{
    const ProgramFolder folder(machine_.profile.folder, machine_.profile.extensions);
    // Names are handled one by one, so a missing or refused program does not hold up the others.
    // With replies on, three names of which the second is missing queue a program, a "(NOT FOUND
    // ...)" line and a program.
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
        // Size and hash are those of the file on disk, even when a restart sends just part of it,
        // so the log can be matched with the file.
        out.sha256 = sha256Hex(found.bytes);
        out.fileBytes = found.bytes.size();
        if (!frame(lines, out, problem)) {
            note(AuditEvent::Refused, found.path, QStringLiteral("refused"), problem);
            continue;
        }
        queue_.push_back(std::move(out));
    }
    // Once, after all names are queued. If a send is running, this goes on with that one and the
    // new entries wait their turn.
    pump();
}

bool MachineService::frame(const QByteArrayList &lines, Outgoing &out, QString &problem) const
{
    SendFramer framer(machine_.profile);
    // A first pass over all lines finds what cannot be framed before a byte is queued; a program
    // is sent whole or not at all.
    for (const QByteArray &l : lines)
        framer.scan(l);
    problem = framer.problem();
    if (!problem.isEmpty())
        return false;
    qsizetype lead = 0;
    out.lineEnds.reserve(size_t(lines.size()));
    for (const QByteArray &l : lines) {
        // `lead` is passed from one line to the next. The ends are running totals: lines framed to
        // 10, 15 and 15 bytes give 10, 25, 40, which state() searches.
        framer.frame(l, out.wire, lead);
        out.lineEnds.push_back(out.wire.size());
    }
    return true;
}

// Only queues; the caller has to pump. The empty `file` is what marks an entry as a reply in
// pump(), xonWaitEnded() and endSend().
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

// Called again by the port's writer, the drain timer, an XON and new answers. It goes on from
// handed_, does what can be done now and returns wherever it would have to wait.
void MachineService::pump()
{
    if (!open_ || !port_)
        return;
    if (!sending_) {
        if (queue_.empty())
            return;
        // The timer is not restarted while it runs, so further calls do not stretch the wait. One
        // XON serves the whole queue, as the flag is not cleared between entries.
        if (machine_.profile.send.waitForXon && !xonSeen_) {
            // received() pumps when the XON comes; the timer gives up.
            if (!xonTimer_->isActive())
                xonTimer_->start();
            return;
        }
        xonTimer_->stop();
        sending_ = std::make_unique<Outgoing>(std::move(queue_.front()));
        queue_.pop_front();
        handed_ = 0;
        // Taken before the first byte is handed over, or the progress in state() would start too
        // high.
        deliveredBase_ = port_->DeliveredBytes();
        state_.file =
            sending_->file.isEmpty() ? sending_->name : QFileInfo(sending_->file).fileName();
        setActivity(MachineState::Activity::Sending);
    }
    const QByteArray &wire = sending_->wire;
    while (handed_ < wire.size() && port_->PendingWriteBytes() < kQueuedLimit) {
        // A wire of 10000 bytes goes as 4096, 4096 and 1808; the block size also keeps `n` within
        // the 16 bits the port takes.
        const qsizetype n = std::min<qsizetype>(kHandBlock, wire.size() - handed_);
        if (!port_->WriteCommData(wire.constData() + handed_, std::uint16_t(n))) {
            // portLost() ends the send and frees the bytes `wire` refers to, so nothing here may
            // be touched after it.
            portLost(port_->LossReason().isEmpty() ? QStringLiteral("the port's writer ended")
                                                   : port_->LossReason());
            return;
        }
        handed_ += n;
    }
    if (handed_ < wire.size()) {
        port_->NotifyWrittenDownTo(kQueuedRefill);
        return;
    }
    // All is handed over, but the writer still holds some; the port calls back when it is empty.
    if (port_->PendingWriteBytes() > 0) {
        port_->NotifyWrittenDownTo(0);
        return;
    }
    // Written: the device's own queue (a tty's, a device server's
    // unacknowledged bytes) is all that is left.
    if (const qint64 unsent = port_->UnsentBytes(); unsent > 0) {
        // The device is asked again after about the time the line needs, as often as bytes remain,
        // so "ok" is not logged while some are unsent.
        drainTimer_->start(drainMs(unsent, machine_.profile.line));
        return;
    }
    endSend(QStringLiteral("ok"), QString());
    if (!queue_.empty())
        pump();
}

void MachineService::xonWaitEnded()
{
    // An XON or another send may have got in just before the timer fired.
    if (sending_ || queue_.empty() || xonSeen_)
        return;
    const Outgoing &first = queue_.front();
    note(AuditEvent::Refused, first.file.isEmpty() ? first.name : first.file,
         QStringLiteral("no XON"),
         QStringLiteral("the machine sent no XON within %1 s").arg(kXonWaitMs / 1000));
    // The whole queue goes, though the record names just its first entry.
    queue_.clear();
}

void MachineService::endSend(const QString &result, const QString &detail)
{
    // Moved out first, so that sending_ is already empty when the journal asks for the state.
    // `done` keeps the data until the records are made.
    const std::unique_ptr<Outgoing> done = std::move(sending_);
    QString text = detail;
    // For a broken send the log tells how much the port was given, which can be more than the
    // machine received.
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
    // When the service stops or the port is lost, the caller decides what is shown next.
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
        // The punched program is side a and the file side b, which the fields of `d` follow below.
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
            // A count of zero on one side means that the lines exist on the other side alone,
            // shown as "(none)".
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
        // The same delay as for a request, since the operator has to switch the control from
        // punching to reading before the reply comes.
        QTimer::singleShot(machine_.requestDelayMs, Qt::PreciseTimer, this, [this, reply] {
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
        // Recorded before the new file, so the log shows where the older one went.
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
        // A program the store refuses is tried in failed/, so it gets a second record with the
        // outcome of that.
        storeFailed(fileBytes, outcome.error);
        break;
    }
}

void MachineService::storeFailed(const QByteArray &fileBytes, const QString &why)
{
    const ProgramStore store(machine_.storeFolder(), machine_.backups);
    const StoreOutcome outcome = store.storeFailed(name(), fileBytes, QDateTime::currentDateTime());
    // Neither place took the program; the log then keeps its size and hash, but the text is gone.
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
    // `since` moves only when the activity changes, so a repeated call with a new detail keeps the
    // time it began.
    if (state_.activity != activity) {
        state_.activity = activity;
        state_.since = QDateTime::currentDateTimeUtc();
    }
    state_.detail = detail;
    if (activity != MachineState::Activity::Receiving)
        state_.bytes = 0;
    // Called even when nothing changed; the journal gathers such calls.
    journal_.stateChanged();
}
