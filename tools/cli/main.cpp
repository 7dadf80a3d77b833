// kescomm-cli: kescomm's transfers for scripts and cron jobs, without a
// display. It drives the same port component and transfer classes as the
// window: a send goes out exactly as Send ---> sends an editor that loaded
// the file, a receive keeps what Receive <--- would show, a relay forwards
// as the two monitors' relay does.
#include "cli_options.h"
#include "compare_command.h"
#include "file_receive_target.h"
#include "file_send_source.h"
#include "line_setup.h"
#include "progress.h"
#include "restart_command.h"
#include "signal_watch.h"
#include "status_command.h"

#include "devices/serial_port_list.h"
#include "machine/machine_store.h"
#include "machine/send_framer.h"
#include "os/app_error.h"
#include "os/ini_file.h"
#include "serial/serial_port.h"
#include "transfer/port_relay.h"
#include "transfer/receive_sink.h"
#include "transfer/send_job.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace
{

enum Exit { Done = 0, Usage = 1, PortFailed = 2, TransferFailed = 3 };

int signalExit(int signal)
{
    return 128 + signal;
}

QString withDetail(const AppError &e)
{
    return e.detail().isEmpty() ? e.message() : e.message() + QStringLiteral(": ") + e.detail();
}

// "PORT was lost after WHAT: REASON", the reason as far as the port's
// threads could tell it. The reason goes last, after a colon: it may be a
// clause ("the server closed the connection") or only the system's words
// ("Input/output error"), and reads right there either way.
QString portLostAfter(const SerialPort &port, const QString &what)
{
    QString text = port.NewComport() + QStringLiteral(" was lost");
    if (!what.isEmpty())
        text += QStringLiteral(" after ") + what;
    const QString reason = port.LossReason();
    if (!reason.isEmpty())
        text += QStringLiteral(": ") + reason;
    return text;
}

// Opens `port` on `path` with `line`; the exit status on failure, else 0.
int openPort(SerialPort &port, const QString &path, const ChosenLine &line)
{
    port.setNewComport(path);
    if (!line.note.isEmpty())
        Progress::message(line.note);
    port.setLine(line.settings);
    try {
        if (port.StartComm())
            return Done;
        Progress::message(QStringLiteral("cannot open %1: its threads could not start").arg(path));
    } catch (const AppError &e) {
        Progress::message(QStringLiteral("cannot open %1: %2").arg(path, withDetail(e)));
    }
    return PortFailed;
}

// The port a command names: 0 and `path` set, or the exit status.
int portPath(const LineSetup &settings, const QString &given, bool second, QString &path)
{
    QString error;
    path = settings.resolvePort(given, second, error);
    if (!path.isEmpty())
        return Done;
    Progress::message(error);
    return given.isEmpty() ? Usage : PortFailed;
}

// The machine a command names (--machine, --preset), else generic: 0 and
// `machine` set, or the exit status after a message.
int chosenMachine(const CliOptions &o, const LineSetup &settings, MachineProfile &machine)
{
    if (!o.machine.isEmpty()) {
        QString error;
        std::optional<MachineProfile> found =
            MachineStore::find(IniFile(settings.fileName()), o.machine, error);
        if (!found) {
            Progress::message(error);
            return Usage;
        }
        machine = std::move(*found);
        return Done;
    }
    if (!o.preset.isEmpty()) {
        std::optional<MachineProfile> found = ControlPresets::find(o.preset);
        if (!found) {
            Progress::message(ControlPresets::unknownText(o.preset));
            return Usage;
        }
        machine = std::move(*found);
        return Done;
    }
    machine = ControlPresets::generic();
    return Done;
}

bool machineChosen(const CliOptions &o)
{
    return !o.machine.isEmpty() || !o.preset.isEmpty();
}

// The line for a command: a machine's or preset's under the options, else
// the stored one.
ChosenLine lineFor(const CliOptions &o, const LineSetup &settings, const MachineProfile &machine)
{
    return machineChosen(o) ? settings.line(o, machine.line) : settings.line(o);
}

// --port, else the machine's port, else the stored First Com Port.
QString portGiven(const CliOptions &o, const MachineProfile &machine)
{
    return o.port.isEmpty() && !o.machine.isEmpty() ? machine.port : o.port;
}

// Runs the event loop until `done` holds, looking every few ms.
void runUntil(const std::function<bool()> &done)
{
    QTimer tick;
    tick.start(5);
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// The user's side of a send on a terminal or in a script.
class CliSendView : public SendView
{
public:
    CliSendView(Progress &progress, SignalWatch &interrupts)
        : progress_(progress), interrupts_(interrupts)
    {
    }

    void showTotal(qint64 chars) override { total_ = chars; }
    void showProgress(qint64 sent, const QByteArray &) override { sent_ = sent; }
    bool confirmNextLine() override
    {
        if (onQuestion)
            onQuestion();
        progress_.finish();
        if (::isatty(STDIN_FILENO))
            std::fputs("Enter: send the next line, Ctrl+D: stop ", stderr);
        return waitForEnter();
    }
    void stopped(const SendPosition &where) override { where_ = where; }
    void portLost(const SendPosition &where) override
    {
        lost = true;
        where_ = where;
    }

    // Brings the progress up to date before a question.
    std::function<void()> onQuestion;
    bool lost = false;
    // Where the machine stopped, after a stop or a loss.
    const SendPosition &where() const { return where_; }
    qint64 sent() const { return sent_; }
    qint64 total() const { return total_; }

private:
    // Reads standard input up to a line end, with events running so that
    // Ctrl+C and the port are still heard. End of input stops the send.
    bool waitForEnter()
    {
        int answer = -1; // -1 waiting, 0 stop, 1 go on
        QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(&input, &QSocketNotifier::activated, &input, [&] {
            char c = 0;
            const ssize_t n = ::read(STDIN_FILENO, &c, 1);
            if (n <= 0)
                answer = 0;
            else if (c == '\n')
                answer = 1;
        });
        runUntil([&] { return answer >= 0 || interrupts_.caught(); });
        return answer == 1 && !interrupts_.caught();
    }

    Progress &progress_;
    SignalWatch &interrupts_;
    qint64 total_ = 0;
    qint64 sent_ = 0;
    SendPosition where_;
};

int runSend(const CliOptions &o, const LineSetup &settings, SignalWatch &interrupts)
{
    MachineProfile machine;
    if (const int status = chosenMachine(o, settings, machine))
        return status;
    QString path;
    if (const int status = portPath(settings, portGiven(o, machine), false, path))
        return status;
    std::unique_ptr<FileSendSource> source;
    try {
        source = std::make_unique<FileSendSource>(o.file);
    } catch (const AppError &e) {
        Progress::message(withDetail(e));
        return Usage;
    }
    SendJob job;
    job.setMachine(machine);
    // A program the framing cannot carry is refused before the port opens:
    // nothing goes on the line.
    if (SendFramer check(machine); !check.plain()) {
        try {
            source->begin();
            QByteArray line;
            for (bool more = true; more;) {
                line.clear();
                more = source->nextLine(line);
                check.scan(line);
            }
        } catch (const AppError &e) {
            Progress::message(withDetail(e));
            return Usage;
        }
        if (!check.problem().isEmpty()) {
            Progress::message(check.problem());
            return TransferFailed;
        }
    }
    SerialPort port;
    // A machine that wants its XON first: with software handshaking the
    // line opens held, and the send waits (Ctrl+C stops it) for its DC1.
    port.setWaitForXon(machine.send.waitForXon);
    if (const int status = openPort(port, path, lineFor(o, settings, machine)))
        return status;

    Progress progress(!o.quiet);
    CliSendView view(progress, interrupts);
    // What has left the port, not what was handed to it: handing over
    // runs up to 64 KiB ahead of the line, which would make the count
    // useless at low speeds, and a lost port keeps the count it had.
    const auto showOnLine = [&](bool force) {
        progress.send(port.DeliveredBytes(), source->wireBytes(), force);
    };
    view.onQuestion = [&] { showOnLine(true); };
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { showOnLine(false); });
    if (progress.enabled())
        ticker.start(200);
    showOnLine(true);
    // Ctrl+C stops as Stop does in the window: the port closes at once,
    // dropping what has not left, so the count the send ends with is
    // where the machine stopped.
    interrupts.onSignal = [&job, &port](int) {
        job.stop();
        port.StopComm();
    };
    try {
        job.run(port, *source, view,
                o.lineByLine ? SendJob::Mode::LineByLine : SendJob::Mode::Whole);
    } catch (const AppError &e) {
        port.StopComm();
        progress.finish();
        Progress::message(withDetail(e));
        return TransferFailed;
    }
    // The job has handed everything to the device; the device may still
    // hold the tail of the program, which stopping the port would drop.
    if (!view.lost && !interrupts.caught()) {
        runUntil(
            [&] { return port.UnsentBytes() == 0 || port.WriterEnded() || interrupts.caught(); });
        if (port.WriterEnded() && !interrupts.caught())
            view.lost = true;
    }
    if (!view.lost && !interrupts.caught())
        showOnLine(true);
    ticker.stop();
    // A stop by the user drops what is still on its way; a finished send
    // leaves its tail to the device (a pty would discard it otherwise).
    if (view.lost || interrupts.caught())
        port.StopComm();
    else
        port.FinishComm();
    progress.finish();
    if (interrupts.caught()) {
        Progress::message(stoppedText(view.where()));
        return signalExit(interrupts.caught());
    }
    if (view.lost) {
        // The second line says how far the machine got, in the words and
        // figures the window's message uses.
        Progress::message(portLostAfter(port, QString()));
        Progress::message(stoppedText(view.where()));
        return TransferFailed;
    }
    return Done;
}

int runReceive(const CliOptions &o, const LineSetup &settings, SignalWatch &interrupts)
{
    MachineProfile machine;
    if (const int status = chosenMachine(o, settings, machine))
        return status;
    QString path;
    if (const int status = portPath(settings, portGiven(o, machine), false, path))
        return status;
    std::unique_ptr<FileReceiveTarget> target;
    try {
        target = std::make_unique<FileReceiveTarget>(o.file, o.raw);
    } catch (const AppError &e) {
        Progress::message(withDetail(e));
        return Usage;
    }
    // Without a machine the receive reads as it always did; with one, its
    // end of a program ends it, and only the quiet time of a machine that
    // ends by quiet time ends it whole.
    const bool framed = machineChosen(o);
    if (framed)
        target->setMachine(machine);
    const bool endsByQuiet = !framed || machine.receive.end == ProgramEnd::QuietTime;
    SerialPort port;
    if (const int status = openPort(port, path, lineFor(o, settings, machine))) {
        target->keepPartial();
        if (!target->toStandardOutput())
            QFile::remove(target->partialName());
        return status;
    }

    // Received text on the terminal shows how far it got, and a progress
    // line between its lines would only garble it.
    Progress progress(!o.quiet && !(target->toStandardOutput() && ::isatty(STDOUT_FILENO)));
    ReceiveSink sink(*target);
    sink.setTargetId(target->openNew());
    // --raw keeps every byte the line brought, the machine's XON and XOFF
    // included.
    sink.setFlowControlDropped(port.SoftHandShaking() && !o.raw);
    sink.pendingBlocks = [&port] { return port.PendingReceiveBlocks(); };
    bool started = false;
    bool lost = false;
    QElapsedTimer quiet;
    port.OnReceiveData = [&](const void *buffer, std::uint16_t length) {
        started = true;
        quiet.restart();
        sink.receive(static_cast<const char *>(buffer), length);
    };
    port.OnRequestHangup = [&lost](QObject *) { lost = true; };
    const double idleSeconds = o.idleSeconds.value_or(framed ? machine.receive.quietSeconds : 5.0);
    const auto idleMs = static_cast<qint64>(idleSeconds * 1000);
    bool wentQuiet = false;
    runUntil([&] {
        // What came is in FILE.partial within a few ms, not only at the end.
        target->flush();
        progress.receive(target->bytesReceived());
        // Quiet counts from the first byte: the machine's operator may
        // take a while to press its send key.
        wentQuiet = started && quiet.elapsed() >= idleMs && port.PendingReceiveBlocks() == 0;
        return interrupts.caught() || lost || target->failed() || target->programEnded() ||
               wentQuiet;
    });
    port.StopComm();
    // Blocks the port had taken before it stopped still arrive.
    QCoreApplication::processEvents();
    progress.receive(target->bytesReceived(), true);
    progress.finish();

    // A machine whose program ends with a mark, ETX or %% and which went
    // quiet or was lost before it: what came is kept, and it is no program.
    const bool incomplete =
        !endsByQuiet && !target->programEnded() && !interrupts.caught() && !target->failed();
    if (incomplete) {
        target->keepPartial();
        const QString kept = target->toStandardOutput()
                                 ? QStringLiteral("written to standard output")
                                 : QStringLiteral("kept in %1").arg(target->partialName());
        const QString why = lost ? portLostAfter(port, QString())
                                 : QStringLiteral("the line was quiet for %1 s").arg(idleSeconds);
        Progress::message(QStringLiteral("incomplete: %1 before the end of the program (%2 "
                                         "bytes received), what came is %3")
                              .arg(why)
                              .arg(target->bytesReceived())
                              .arg(kept));
        return TransferFailed;
    }
    if (interrupts.caught() || lost || target->failed()) {
        target->keepPartial();
        const QString kept = target->toStandardOutput()
                                 ? QStringLiteral("written to standard output")
                                 : QStringLiteral("kept in %1").arg(target->partialName());
        const QString received = QStringLiteral("%1 bytes").arg(target->bytesReceived());
        if (lost && !interrupts.caught())
            Progress::message(portLostAfter(port, received) + QStringLiteral("; what came is ") +
                              kept);
        else
            Progress::message(
                QStringLiteral("%1: %2 received, %3")
                    .arg(interrupts.caught()
                             ? QStringLiteral("stopped")
                             : QStringLiteral("cannot write: %1").arg(target->failure()),
                         received, kept));
        return interrupts.caught() ? signalExit(interrupts.caught()) : TransferFailed;
    }
    try {
        target->commit();
    } catch (const AppError &e) {
        Progress::message(withDetail(e));
        return TransferFailed;
    }
    return Done;
}

int runRelay(const CliOptions &o, const LineSetup &settings, SignalWatch &interrupts)
{
    QString paths[2];
    if (const int status = portPath(settings, o.port, false, paths[0]))
        return status;
    if (const int status = portPath(settings, o.port2, true, paths[1]))
        return status;
    std::unique_ptr<QFile> logs[2];
    const QString logNames[2] = {o.log1, o.log2};
    for (int i = 0; i < 2; ++i) {
        if (logNames[i].isEmpty())
            continue;
        logs[i] = std::make_unique<QFile>(logNames[i]);
        // Unbuffered: each block the port delivers is written as it comes,
        // so `tail -f` follows the line and a kill loses nothing logged.
        if (!logs[i]->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
            Progress::message(
                QStringLiteral("cannot open %1: %2").arg(logNames[i], logs[i]->errorString()));
            return Usage;
        }
    }
    SerialPort first;
    SerialPort second;
    PortRelay relay(&first, &second);
    qint64 counts[2] = {0, 0};
    int lostSide = -1;
    bool logFailed = false;
    for (int i = 0; i < 2; ++i) {
        PortRelay::Watcher watcher;
        watcher.received = [&, i](const QByteArray &block) {
            counts[i] += block.size();
            if (logs[i] && logs[i]->write(block) != block.size())
                logFailed = true;
        };
        watcher.stopped = [&lostSide, i] { lostSide = i; };
        relay.setWatcher(static_cast<PortRelay::Side>(i), watcher);
    }
    first.OnRequestHangup = [&relay](QObject *sender) { relay.hangup(sender); };
    second.OnRequestHangup = [&relay](QObject *sender) { relay.hangup(sender); };
    const ChosenLine line = settings.line(o);
    if (!line.note.isEmpty())
        Progress::message(line.note);
    // The second port first: by the time the first line is set up and its
    // reader runs, the port it forwards to takes what comes, so nothing the
    // first machine says at the start is dropped as if for a closed port.
    for (const int i : {1, 0}) {
        try {
            const bool started =
                relay.start(static_cast<PortRelay::Side>(i), [&](SerialPort &port) {
                    port.setNewComport(paths[i]);
                    port.setLine(line.settings);
                });
            if (!started) {
                Progress::message(
                    QStringLiteral("cannot open %1: its threads could not start").arg(paths[i]));
                return PortFailed;
            }
        } catch (const AppError &e) {
            Progress::message(QStringLiteral("cannot open %1: %2").arg(paths[i], withDetail(e)));
            return PortFailed;
        }
    }
    Progress progress(!o.quiet);
    runUntil([&] {
        progress.relay(counts[0], counts[1]);
        return interrupts.caught() || lostSide >= 0 || logFailed;
    });
    relay.stop(PortRelay::First);
    relay.stop(PortRelay::Second);
    QCoreApplication::processEvents();
    progress.relay(counts[0], counts[1], true);
    progress.finish();
    for (auto &log : logs) {
        if (log && !log->flush())
            logFailed = true;
    }
    if (lostSide >= 0) {
        Progress::message(portLostAfter(lostSide == 0 ? first : second, QString()));
        return TransferFailed;
    }
    if (logFailed) {
        Progress::message(QStringLiteral("cannot write a log file"));
        return TransferFailed;
    }
    return signalExit(interrupts.caught());
}

int runBreak(const CliOptions &o, const LineSetup &settings)
{
    QString path;
    if (const int status = portPath(settings, o.port, false, path))
        return status;
    SerialPort port;
    if (const int status = openPort(port, path, settings.line(o)))
        return status;
    const bool sent = port.SendBreak(o.breakMs);
    port.FinishComm();
    if (!sent) {
        Progress::message(QStringLiteral("%1 cannot send a break").arg(path));
        return TransferFailed;
    }
    return Done;
}

int runFrame(const CliOptions &o, const LineSetup &settings)
{
    MachineProfile machine;
    if (const int status = chosenMachine(o, settings, machine))
        return status;
    try {
        // The lines a send takes, through the framing a send uses, so the
        // bytes are the ones Send puts on the wire.
        FileSendSource source(o.file);
        SendFramer framer(machine);
        QByteArray line;
        const auto each = [&](const std::function<void()> &use) {
            source.begin();
            for (bool more = true; more;) {
                line.clear();
                more = source.nextLine(line);
                use();
            }
        };
        if (!framer.plain()) {
            each([&] { framer.scan(line); });
            if (!framer.problem().isEmpty()) {
                Progress::message(framer.problem());
                return TransferFailed;
            }
        }
        QFile out;
        if (!out.open(STDOUT_FILENO, QIODevice::WriteOnly, QFileDevice::DontCloseHandle))
            throw AppError(QStringLiteral("cannot write to standard output"), out.errorString());
        QByteArray wire;
        bool failed = false;
        each([&] {
            wire.resize(0);
            if (framer.plain()) {
                wire.append(line).append("\r\n");
            } else {
                qsizetype lead = 0;
                framer.frame(line, wire, lead);
            }
            if (!failed && out.write(wire) != wire.size())
                failed = true;
        });
        if (failed || !out.flush())
            throw AppError(QStringLiteral("cannot write to standard output"), out.errorString());
    } catch (const AppError &e) {
        Progress::message(withDetail(e));
        return Usage;
    }
    return Done;
}

int runMachines(const LineSetup &settings)
{
    QStringList problems;
    for (const MachineProfile &m : MachineStore::load(IniFile(settings.fileName()), &problems)) {
        const QString text = m.name + QLatin1Char('\t') + m.preset + QLatin1Char('\t') + m.port;
        std::printf("%s\n", text.toLocal8Bit().constData());
    }
    for (const QString &problem : problems)
        Progress::message(problem);
    if (std::fflush(stdout) != 0)
        return TransferFailed;
    return problems.isEmpty() ? Done : Usage;
}

int runPorts(const LineSetup &settings)
{
    const IniFile ini(settings.fileName());
    const QString section = QLatin1String(SerialPortList::SectionName);
    QHash<QString, QString> names;
    for (const QString &key : ini.readSection(section))
        names.insert(ini.readString(section, key, QString()), key);
    for (const SerialPortEntry &entry : SerialPortList(settings.fileName()).ports()) {
        const QString label = names.value(entry.path, entry.description);
        const QString text = label.isEmpty() ? entry.path : entry.path + QLatin1Char('\t') + label;
        std::printf("%s\n", text.toLocal8Bit().constData());
    }
    return std::fflush(stdout) == 0 ? Done : TransferFailed;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kescomm-cli"));
    if (const QStringList args = QCoreApplication::arguments().mid(1);
        args.value(0) == QLatin1String("restart") && !args.contains(QLatin1String("--help")))
        return runRestartCommand(args.mid(1));
    if (const QStringList args = QCoreApplication::arguments().mid(1);
        args.value(0) == QLatin1String("status") && !args.contains(QLatin1String("--help")))
        return runStatusCommand(args.mid(1));
    const CliOptions o = parseCliOptions(QCoreApplication::arguments().mid(1));
    switch (o.command) {
    case CliOptions::Command::Help:
        std::fputs(cliUsage().toLocal8Bit().constData(), stdout);
        return Done;
    case CliOptions::Command::Version:
        std::fputs(cliVersion().toLocal8Bit().constData(), stdout);
        return Done;
    case CliOptions::Command::Usage:
        if (o.error.isEmpty())
            std::fputs(cliUsage().toLocal8Bit().constData(), stderr);
        else
            std::fprintf(stderr, "kescomm-cli: %s\nTry 'kescomm-cli --help'.\n",
                         o.error.toLocal8Bit().constData());
        // compare's 1 means "different", so a wrong compare is an error.
        return QCoreApplication::arguments().value(1) == QLatin1String("compare") ? 2 : Usage;
    case CliOptions::Command::Compare:
        return runCompare(o.file, o.file2, o.ignoreBlockNumbers);
    default:
        break;
    }
    if (!o.settingsFile.isEmpty() && !QFileInfo(o.settingsFile).isFile()) {
        Progress::message(QStringLiteral("no settings file %1").arg(o.settingsFile));
        return Usage;
    }
    const LineSetup settings(o);
    SignalWatch interrupts;
    switch (o.command) {
    case CliOptions::Command::Send:
        return runSend(o, settings, interrupts);
    case CliOptions::Command::Receive:
        return runReceive(o, settings, interrupts);
    case CliOptions::Command::Relay:
        return runRelay(o, settings, interrupts);
    case CliOptions::Command::Ports:
        return runPorts(settings);
    case CliOptions::Command::Break:
        return runBreak(o, settings);
    case CliOptions::Command::Frame:
        return runFrame(o, settings);
    case CliOptions::Command::Machines:
        return runMachines(settings);
    default:
        return Usage;
    }
}
