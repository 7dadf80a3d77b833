#include "shell/transfer_commands.h"

#include "editor/editor_window.h"
#include "machine/receive_decoder.h"
#include "serial/serial_port.h"
#include "shell/port_settings.h"
#include "transfer/editor_send_source.h"
#include "transfer/editor_targets.h"
#include "transfer/port_loss.h"
#include "transfer/receive_sink.h"
#include "transfer/send_job.h"
#include "ui/command_guard.h"
#include "ui/dialogs.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QTimer>

#include <utility>

namespace
{

const QString ReceiveCaption = QStringLiteral("RS232 Receive");

// The Sending panel shows a line up to this many characters: more never
// fits a screen, and a label with a megabyte of text is slow to lay out.
constexpr qsizetype kSendingShown = 1024;

// How a machine's control ends a program, as the status panel says it.
QString endText(ProgramEnd end)
{
    switch (end) {
    case ProgramEnd::Percent:
        return QStringLiteral("its closing %");
    case ProgramEnd::Etx:
        return QStringLiteral("ETX");
    case ProgramEnd::DoublePercent:
        return QStringLiteral("%%");
    case ProgramEnd::QuietTime:
        break;
    }
    return QStringLiteral("the quiet time");
}

} // namespace

QString TransferCommands::RateText(qint64 sent, qint64 elapsedMs, qint64 total)
{
    // Half a second of line time says little about the rate yet.
    if (elapsedMs < 500 || sent <= 0)
        return QString();
    const qint64 perSecond = sent * 1000 / elapsedMs;
    if (perSecond <= 0)
        return QString();
    const qint64 left = std::max<qint64>(0, total - sent) / perSecond;
    return QStringLiteral("%1 chars/s, %2:%3 left")
        .arg(perSecond)
        .arg(left / 60)
        .arg(left % 60, 2, 10, QLatin1Char('0'));
}

namespace
{

QString rateText(qint64 sent, qint64 elapsedMs, qint64 total)
{
    return TransferCommands::RateText(sent, elapsedMs, total);
}

// A send as the status panel shows it and the boxes ask about it.
class StatusPanelSendView : public SendView
{
public:
    StatusPanelSendView(const TransferPanel &panel, const SerialPort &port, const bool &stopAsked)
        : panel_(panel), port_(port), stopAsked_(stopAsked)
    {
    }
    // The send ended because the port was lost, and the user was told.
    bool lost = false;
    // Called once, when the first bytes have left the port (a machine that
    // is waited for has sent its XON).
    std::function<void()> onFirstSent;

    ~StatusPanelSendView() override
    {
        if (panel_.Rate)
            panel_.Rate->clear();
    }

    void showTotal(qint64 chars) override
    {
        panel_.SentOf->setText(QString::number(chars));
        panel_.Sent->setText(QStringLiteral("0"));
        panel_.Sending->clear();
        total_ = chars;
        clock_.start();
        if (panel_.Rate)
            panel_.Rate->clear();
    }
    void showProgress(qint64 sent, const QByteArray &line) override
    {
        // Bytes become characters one to one.
        panel_.Sending->setText(
            QString::fromLatin1(line.constData(), std::min(line.size(), kSendingShown)));
        panel_.Sent->setText(QString::number(sent));
        if (sent > 0 && onFirstSent)
            std::exchange(onFirstSent, nullptr)();
        if (panel_.Rate)
            panel_.Rate->setText(rateText(sent, clock_.elapsed(), total_));
    }
    bool confirmNextLine() override
    {
        return dialogs().confirmOkCancel(QStringLiteral("Press OK to send next line")) ==
               DialogAnswer::Ok;
    }
    void stopped(const SendPosition &where) override
    {
        showWhere(where);
        // The user pressed Stop and needs to know where to go on from; a
        // send ended by closing the window says nothing.
        if (stopAsked_)
            dialogs().message(stoppedText(where));
    }
    void portLost(const SendPosition &where) override
    {
        lost = true;
        showWhere(where);
        // Counting on into a closed port would report a program as sent
        // that the machine never got; the panels show how far it went.
        dialogs().message(QStringLiteral("The port closed during the send !"),
                          portLossDetail(port_) + QLatin1Char('\n') + stoppedText(where));
    }

private:
    void showWhere(const SendPosition &where)
    {
        panel_.Sent->setText(QString::number(where.chars));
        panel_.Sending->setText(stoppedText(where));
    }

    const TransferPanel &panel_;
    const SerialPort &port_;
    const bool &stopAsked_;
    qint64 total_ = 0;
    QElapsedTimer clock_;
};

} // namespace

TransferCommands::TransferCommands(Editors editors, const PortSettings &ports, TransferPanel panel)
    : Windows(std::move(editors)), Ports(ports), Panel(panel)
{
    Job = std::make_unique<SendJob>();
    Targets = std::make_unique<EditorTargets>([this](int id) { return Windows.find(id); },
                                              [this] { return Windows.create(ReceiveCaption); });
    Receiver = std::make_unique<ReceiveSink>(*Targets);
    Receiver->onShowCount = [this](int chars) { Panel.Received->setText(QString::number(chars)); };
    Receiver->pendingBlocks = [this] {
        return TransferPort ? TransferPort->PendingReceiveBlocks() : std::int64_t(0);
    };
    Receiver->onError = [] { CommandGuard::reportCurrentException(); };
    Quiet = std::make_unique<QTimer>();
    Quiet->setSingleShot(true);
    QObject::connect(Quiet.get(), &QTimer::timeout, [this] {
        CommandGuard::run([this] {
            if (ReceiveMachine)
                MachineReceiveIncomplete(QStringLiteral("the line was quiet for %1 s")
                                             .arg(ReceiveMachine->receive.quietSeconds));
        });
    });
}

TransferCommands::~TransferCommands() = default;

bool TransferCommands::IsSending() const
{
    return Job->running();
}

void TransferCommands::StopSending()
{
    Job->stop();
}

std::optional<MachineProfile> TransferCommands::ChosenNow() const
{
    return Machine ? Machine() : std::nullopt;
}

void TransferCommands::ShowMachine()
{
    const std::optional<MachineProfile> machine = ChosenNow();
    ShowMachineNote(QString());
    if (Panel.Machine)
        Panel.Machine->setToolTip(machine ? machine->preset : QString());
}

void TransferCommands::ShowMachineNote(const QString &note)
{
    if (!Panel.Machine)
        return;
    const std::optional<MachineProfile> machine = ChosenNow();
    QString text = machine ? QStringLiteral("Machine: ") + machine->name : QString();
    if (!note.isEmpty())
        text += (text.isEmpty() ? QString() : QStringLiteral(" - ")) + note;
    Panel.Machine->setText(text);
}

void TransferCommands::ResetReceive()
{
    Receiver->setTargetId(-1);
    Receiver->resetCount();
}

// --- Sending ----------------------------------------------------------------

void TransferCommands::Send(QObject *Sender)
{
    // The toolbar's "Line by line" button is the only sender that asks
    // between lines; the editor's Send and the Send button send whole.
    const auto mode = Sender && Sender->objectName() == QLatin1String("SendOne")
                          ? SendJob::Mode::LineByLine
                          : SendJob::Mode::Whole;
    // Two sends interleaving their lines on one line would garble both
    // programs.
    if (Job->running()) {
        dialogs().message(QStringLiteral("A send is already running !"));
        return;
    }
    // The text to send is the active editor's; a monitor window or none
    // active has nothing to send.
    EditorWindow *active = Windows.active();
    if (!active) {
        dialogs().message(QStringLiteral("Please open a file to send !"));
        return;
    }
    // Opened afresh, so the send goes out with the setup window's current
    // choices, or the chosen machine's.
    const std::optional<MachineProfile> machine = ChosenNow();
    if (machine)
        Ports.OpenForMachine(*TransferPort, *machine, true);
    else
        Ports.OpenWithFirstPort(*TransferPort);
    Job->setMachine(machine ? *machine : ControlPresets::generic());
    TransferLossTold = false;
    StopAsked = false;
    EditorSendSource source(active);
    StatusPanelSendView view(Panel, *TransferPort, StopAsked);
    if (machine) {
        // The program is framed for this machine from here on; a machine
        // that is waited for holds the first byte until its DC1.
        const bool waits = TransferPort->WaitForXon();
        ShowMachineNote(waits ? QStringLiteral("waiting for its XON (DC1)")
                              : QStringLiteral("sending"));
        view.onFirstSent = [this] { ShowMachineNote(QStringLiteral("sending")); };
    }
    try {
        Job->run(*TransferPort, source, view, mode);
    } catch (...) {
        // A program its framing cannot carry went nowhere; the box says
        // why, naming the machine and the line.
        if (machine)
            ShowMachineNote(QStringLiteral("nothing sent"));
        throw;
    }
    if (machine)
        ShowMachineNote(view.lost   ? QStringLiteral("the port closed during the send")
                        : StopAsked ? QStringLiteral("send stopped")
                                    : QStringLiteral("program sent"));
    // The loss has been told; the request for it, still to come from the
    // other thread, must not tell it again.
    TransferLossTold = view.lost;
}

void TransferCommands::Stop()
{
    // The send ends after the line it is handing over, and the receive
    // target stops showing itself as receiving before the port closes, so
    // nothing received after the Stop appears to belong to the receive.
    // Closing the port takes the last count of what left it first; the send
    // then says where the machine stopped.
    StopAsked = Job->running();
    Job->stop();
    if (ReceiveMachine)
        MachineReceiveIncomplete(QStringLiteral("stopped"));
    Receiver->showIdle();
    TransferPort->StopComm();
    // The next receive counts from 0, and a target unwrapped for a flood
    // is wrapped again now that nothing more comes.
    Receiver->resetCount();
    Receiver->rewrap();
}

// --- Receiving --------------------------------------------------------------

void TransferCommands::Receive()
{
    // A new receive counts from 0, and the previous target no longer shows
    // as receiving, whichever window this one chooses.
    Receiver->resetCount();
    Receiver->showIdle();
    // A QPointer: the question runs the event loop, and the editor may be
    // closed before it is answered.
    QPointer<EditorWindow> active = Windows.active();
    DialogAnswer answer = DialogAnswer::No;
    if (active)
        answer = dialogs().confirmYesNoCancel(QStringLiteral("Receive data into active editor ?"),
                                              DialogAnswer::No);
    // Cancel (or closing the box) receives nowhere.
    if (answer != DialogAnswer::Yes && answer != DialogAnswer::No)
        return;
    // An editor closed while the question was open cannot take the data;
    // a new window can.
    if (answer == DialogAnswer::Yes && active && !active->isHidden())
        Receiver->setTargetId(active->WinId());
    else
        Receiver->setTargetId(Windows.create(ReceiveCaption)->WinId());
    // A running send owns the open port: opening it again would throw
    // away the part of the program still queued, leaving a hole in what the
    // machine gets. The port it sends on receives as well.
    const std::optional<MachineProfile> machine = ChosenNow();
    if (!(Job->running() && TransferPort->IsOpen())) {
        if (machine)
            Ports.OpenForMachine(*TransferPort, *machine, false);
        else
            Ports.OpenWithFirstPort(*TransferPort);
        TransferLossTold = false;
    }
    // The machine's punch is read as its control frames it, until its end
    // of a program; without a machine, by the received-text rules alone.
    Quiet->stop();
    ReceiveMachine = machine;
    Decoder = machine ? std::make_unique<ReceiveDecoder>(*machine) : nullptr;
    ReceiveEnded = false;
    ReceiveGotBytes = false;
    if (machine)
        ShowMachineNote(QStringLiteral("receiving, until %1").arg(endText(machine->receive.end)));
    // From here on what the port delivers goes to the receive target, also
    // during later sends; before the first Receive nothing takes it.
    TransferPort->OnReceiveData = [this](const void *Buffer, std::uint16_t BufferLength) {
        CommandGuard::run([&] { ReceiveData(Buffer, BufferLength); });
    };
    // The bytes of one read go in together: the received-text rules give the
    // same text for them as for one block per byte, in one call.
    TransferPort->OnReceiveBytes = [this](const std::uint8_t *Bytes, std::size_t Count) {
        CommandGuard::run([&] {
            Receiver->setFlowControlDropped(TransferPort->SoftHandShaking());
            Deliver(reinterpret_cast<const char *>(Bytes), qsizetype(Count));
        });
    };
    TransferPort->OnRequestHangup = [this](QObject *) { CommandGuard::run([this] { Hangup(); }); };
}

void TransferCommands::Hangup()
{
    // Every block read before the loss came before this request and is in
    // the target already; a partial line shows when its time comes.
    Receiver->showIdle();
    if (ReceiveMachine && TransferPort->IsOpen())
        MachineReceiveIncomplete(QStringLiteral("the port closed"));
    // A port already closed was stopped on purpose: a late request from
    // one of its threads says nothing new.
    if (!TransferPort->IsOpen())
        return;
    // A running send finds the loss itself, says so and ends; closing the
    // port under it would only hide where it stopped.
    if (Job->running())
        return;
    Receiver->resetCount();
    Receiver->rewrap();
    TransferPort->StopComm();
    if (!std::exchange(TransferLossTold, false)) {
        dialogs().message(QStringLiteral("The port closed during the receive !"),
                          portLossDetail(*TransferPort));
    }
}

void TransferCommands::ReceiveData(const void *Buffer, std::uint16_t BufferLength)
{
    // The port's own setting, as it was copied on when the port opened: the
    // setup window's later choices apply from the next opening.
    Receiver->setFlowControlDropped(TransferPort->SoftHandShaking());
    Deliver(static_cast<const char *>(Buffer), BufferLength);
}

void TransferCommands::Deliver(const char *Bytes, qsizetype Count)
{
    if (!Decoder) {
        // Nothing more belongs to a machine receive that has ended.
        if (!ReceiveEnded)
            Receiver->receive(Bytes, Count);
        return;
    }
    // The decoder gives the editor's form (lines ended by CR), which the
    // editor's received-text rules take as they stand.
    Decoded.resize(0);
    Decoder->feed(Bytes, Count, Decoded);
    ReceiveGotBytes = true;
    if (!Decoded.isEmpty())
        Receiver->receive(Decoded.constData(), Decoded.size());
    if (Decoder->ended()) {
        EndMachineReceive();
        return;
    }
    if (!Decoder->endsByQuietTime())
        Quiet->start(static_cast<int>(ReceiveMachine->receive.quietSeconds * 1000));
}

void TransferCommands::EndMachineReceive()
{
    const MachineProfile machine = *ReceiveMachine;
    Quiet->stop();
    ReceiveMachine.reset();
    Decoder.reset();
    ReceiveEnded = true;
    Receiver->showIdle();
    ShowMachineNote(
        QStringLiteral("program received, ended by %1").arg(endText(machine.receive.end)));
    // The port closes once this block's handler has returned; a running
    // send keeps it.
    QTimer::singleShot(0, Quiet.get(), [this] {
        if (ReceiveEnded && !Job->running() && TransferPort)
            TransferPort->StopComm();
    });
}

void TransferCommands::MachineReceiveIncomplete(const QString &why)
{
    Quiet->stop();
    const bool got = ReceiveGotBytes;
    const bool byQuiet = Decoder && Decoder->endsByQuietTime();
    ReceiveMachine.reset();
    Decoder.reset();
    ReceiveEnded = true;
    Receiver->showIdle();
    // A machine that ends by the quiet time has no end to miss; nothing
    // received is no program cut short either.
    if (byQuiet || !got) {
        ShowMachineNote(QString());
        return;
    }
    ShowMachineNote(QStringLiteral("receive incomplete: %1 before the end of the program; what "
                                   "came is in the editor")
                        .arg(why));
    QTimer::singleShot(0, Quiet.get(), [this] {
        if (ReceiveEnded && !Job->running() && TransferPort)
            TransferPort->StopComm();
    });
}
