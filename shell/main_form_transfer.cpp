// The main window's transfers: sending the active editor's text out of
// TransferPort, and receiving what the port delivers into an editor.
//
// A send runs inside its command on the main thread. It lets events run
// between lines, so Stop, repainting, received data and the other windows
// keep working, and it never queues more than a bounded backlog ahead of
// the line: a machine holding the line with flow control for minutes costs
// no memory, and Stop takes effect at once.
#include "shell/main_form.h"

#include "editor/input_win.h"
#include "editor/program_editor.h"
#include "serial/rezovov32.h"
#include "transfer/editor_targets.h"
#include "transfer/receive_sink.h"
#include "transfer/send_buffer.h"
#include "ui/command_guard.h"
#include "ui/dialogs.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTimer>

namespace
{

const QString ReceiveCaption = QStringLiteral("RS232 Receive");

// How far a send may run ahead of the line. 64 KiB is more than two
// seconds of line time at the fastest rate a port offers (256000 baud,
// about 25 KB/s), so the line never starves while the sender waits, and it
// is all that a Stop has to throw away.
constexpr std::int64_t kSendBacklogLimit = 64 * 1024;
// A waiting send carries on once the backlog is down to this.
constexpr std::int64_t kSendBacklogResume = kSendBacklogLimit / 2;
// Lines are collected into blocks of about this size before they go to the
// port; whatever is collected is handed over before events run.
constexpr qsizetype kSendBlock = 8 * 1024;
// Events run at least this often during a whole-text send. Running them
// after every line would cost more than the line itself for short lines.
constexpr qint64 kSendSliceMs = 10;
// The Sending panel shows a line up to this many characters: more never
// fits a screen, and a label with a megabyte of text is slow to lay out.
constexpr qsizetype kSendingShown = 1024;
// Bytes become characters one to one.
QString latin1(const char *bytes, qsizetype count)
{
    return QString::fromLatin1(bytes, count);
}

// Resets a flag when the scope ends, also by an exception.
class FlagScope
{
public:
    explicit FlagScope(bool &flag) : flag_(flag) { flag_ = true; }
    ~FlagScope() { flag_ = false; }
    FlagScope(const FlagScope &) = delete;
    FlagScope &operator=(const FlagScope &) = delete;

private:
    bool &flag_;
};

} // namespace

void TMainForm::ConnectTransfers()
{
    connect(SendButt, &QPushButton::clicked, this,
            [this] { CommandGuard::run([this] { SendButtClick(SendButt); }); });
    connect(SendOne, &QPushButton::clicked, this,
            [this] { CommandGuard::run([this] { SendButtClick(SendOne); }); });
    connect(ReceiveButt, &QPushButton::clicked, this,
            [this] { CommandGuard::run([this] { ReceiveButtClick(ReceiveButt); }); });
    connect(StopButt, &QPushButton::clicked, this,
            [this] { CommandGuard::run([this] { StopButtClick(StopButt); }); });

    Targets = std::make_unique<EditorTargets>([this](int id) { return FindEditorByWinId(id); },
                                              [this] { return CreateMDIChild(ReceiveCaption); });
    Receiver = std::make_unique<ReceiveSink>(*Targets);
    Receiver->onShowCount = [this](int chars) { Received->setText(QString::number(chars)); };
    Receiver->pendingBlocks = [this] {
        return TransferPort ? TransferPort->PendingReceiveBlocks() : std::int64_t(0);
    };
    Receiver->onError = [] { CommandGuard::reportCurrentException(); };
}

TInputWin *TMainForm::FindEditorByWinId(int id) const
{
    for (QMdiSubWindow *child : childWindows()) {
        auto *editor = qobject_cast<TInputWin *>(child);
        if (editor && !editor->isHidden() && editor->WinId() == id)
            return editor;
    }
    return nullptr;
}

// --- Sending ----------------------------------------------------------------

bool TMainForm::SendSourceAlive() const
{
    return SendSource && !SendSource->isHidden();
}

void TMainForm::SendButtClick(QObject *Sender)
{
    // 1.
    const bool lineByLine = Sender && Sender->objectName() == QLatin1String("SendOne");
    // Two sends interleaving their lines on one line would garble both
    // programs.
    if (SendRunning) {
        dialogs().message(QStringLiteral("A send is already running !"));
        return;
    }
    // 2.
    TInputWin *active = ActiveEditor();
    if (!active) {
        dialogs().message(QStringLiteral("Please open a file to send !"));
        return;
    }
    // 3.
    SentLines.clear();
    OpenTransferPort();
    // 4.
    StopSending = false;
    FlagScope running(SendRunning);
    SendPortLost = false;
    SendBuffer out(
        [this](const char *bytes, std::uint16_t count) {
            return TransferPort->WriteCommData(bytes, count);
        },
        kSendBlock);
    SendOut = &out;
    // 5.
    SendSource = active;
    // Whatever ends the send (also an error) leaves the source idle.
    struct EndOfSend {
        TMainForm *form;
        ~EndOfSend()
        {
            form->SendOut = nullptr;
            if (form->SendSourceAlive())
                form->SendSource->SetTransferState(tsIdle);
            form->SendSource = nullptr;
        }
    } endOfSend{this};
    SendSource->SetTransferState(tsSending);
    SendSource->ResetSendPosition();
    // 6.
    SentOf->setText(QString::number(SendSource->NumberOfChars()));
    SentChars = 0;
    Sent->setText(QStringLiteral("0"));

    // 7.
    QElapsedTimer slice;
    slice.start();
    QByteArray line;
    for (;;) {
        // 7.1 A fresh line each time: should the text be emptied during the
        // send, the last line must not go out twice.
        line.clear();
        const bool more = SendSource->NextLine(line);
        // 7.2
        if (StopSending)
            break;
        // 7.3
        SentChars += line.size();
        SendLine(line);
        if (lineByLine || !more || slice.hasExpired(kSendSliceMs) ||
            out.collected() + TransferPort->PendingWriteBytes() >= kSendBacklogLimit) {
            LetSendEventsRun();
            slice.restart();
        }
        if (SendPortLost || !SendSourceAlive())
            break;
        // 7.4
        if (!more)
            break;
        // 7.5
        if (lineByLine) {
            if (dialogs().confirmOkCancel(QStringLiteral("Press OK to send next line")) !=
                DialogAnswer::Ok)
                StopSending = true;
            if (!SendSourceAlive())
                break;
        }
    }
    if (!out.flush())
        SendPortLost = true;
    // The program has reached the machine only once the line has taken it.
    // A device lost before that ends the writer, which drops what it still
    // holds (up to the whole backlog): the send must not end as if the
    // program had gone out. Events run meanwhile, so Stop stays clickable.
    if (!SendPortLost && !StopSending) {
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        tick.start(1);
        while (TransferPort->PendingWriteBytes() > 0 && !TransferPort->WriterEnded() &&
               !StopSending && SendSourceAlive())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (TransferPort->WriterEnded() && !StopSending)
            SendPortLost = true;
    }
    ShowSendProgress();
    // 8. (EndOfSend)
    if (SendPortLost && !StopSending) {
        // Counting on into a closed port would report a program as sent
        // that the machine never got; the panels show how far it went.
        dialogs().message(QStringLiteral("The port closed during the send !"));
    }
}

void TMainForm::SendLine(const QByteArray &line)
{
    SentLines = line;
    if (SendOut) {
        SendOut->add(line);
        if (SendOut->failed())
            SendPortLost = true;
    }
}

void TMainForm::ShowSendProgress()
{
    Sending->setText(latin1(SentLines.constData(), std::min(SentLines.size(), kSendingShown)));
    Sent->setText(QString::number(SentChars));
}

void TMainForm::LetSendEventsRun()
{
    // Everything taken so far goes to the port before anything else can
    // happen, so a Stop handled below comes after the lines it follows.
    if (!SendOut->flush())
        SendPortLost = true;
    ShowSendProgress();
    QCoreApplication::processEvents();
    if (TransferPort->PendingWriteBytes() < kSendBacklogLimit)
        return;
    // Held by the far end: wait for the line to take its share, with events
    // running. The tick wakes the wait; nothing else may be due.
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.start(1);
    while (TransferPort->PendingWriteBytes() > kSendBacklogResume && TransferPort->IsOpen() &&
           !StopSending && SendSourceAlive())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void TMainForm::StopButtClick(QObject * /*Sender*/)
{
    // 1.
    StopSending = true;
    // 2.
    Receiver->showIdle();
    // 3.
    TransferPort->StopComm();
    // 4.
    Receiver->resetCount();
    Receiver->rewrap();
}

// --- Receiving --------------------------------------------------------------

void TMainForm::ReceiveButtClick(QObject * /*Sender*/)
{
    // 1.
    Receiver->resetCount();
    // 2.
    Receiver->showIdle();
    // 3.
    QPointer<TInputWin> active = ActiveEditor();
    DialogAnswer answer = DialogAnswer::No;
    if (active)
        answer = dialogs().confirmYesNoCancel(QStringLiteral("Receive data into active editor ?"));
    // 4.
    if (answer != DialogAnswer::Yes && answer != DialogAnswer::No)
        return;
    // 5. An editor closed while the question was open cannot take the data;
    // a new window can.
    if (answer == DialogAnswer::Yes && active && !active->isHidden())
        Receiver->setTargetId(active->WinId());
    else
        Receiver->setTargetId(CreateMDIChild(ReceiveCaption)->WinId());
    // 6. A running send owns the open port: opening it again would throw
    // away the part of the program still queued, leaving a hole in what the
    // machine gets. The port it sends on receives as well.
    if (!(SendRunning && TransferPort->IsOpen()))
        OpenTransferPort();
    // 7.
    TransferPort->OnReceiveData = [this](const void *Buffer, std::uint16_t BufferLength) {
        CommandGuard::run([&] { ReceiveData(Buffer, BufferLength); });
    };
}

void TMainForm::ReceiveData(const void *Buffer, std::uint16_t BufferLength)
{
    Receiver->receive(static_cast<const char *>(Buffer), BufferLength);
}
