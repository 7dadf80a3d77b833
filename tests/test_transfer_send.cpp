// ctest-labels: threads
// Sending an editor's text out of TransferPort, read back on the far side of
// a pty, through the real main window.
#include "editor/editor_window.h"
#include "editor/program_editor.h"
#include "serial/serial_port.h"
#include "support/named.h"
#include "support/qt_printers.h"
#include "support/transfer_fixture.h"
#include "support/wait.h"

#include <QAction>
#include <QLocale>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <gtest/gtest.h>

using testsupport::named;

using testsupport::programText;
using testsupport::Steps;
using testsupport::TransferFixture;
using testsupport::waitUntil;
using testsupport::wireForm;

namespace
{

// The send's backlog limit; a held send must never queue much beyond it.
constexpr std::int64_t kBacklogLimit = 64 * 1024;

// The characters of a wire form's beginning, as the status panel counts
// them: line ends left out.
qint64 charsOf(const QByteArray &wire)
{
    return wire.size() - 2 * wire.count("\r\n") - (wire.endsWith('\r') ? 1 : 0);
}

class Send : public TransferFixture
{
protected:
    // Everything the port wrote, once its queue is empty.
    QByteArray wireAfterSend()
    {
        EXPECT_TRUE(waitUntil([&] { return transferPort()->PendingWriteBytes() == 0; }));
        return pty.readPeerAvailable();
    }
};

TEST_F(Send, WholeTextGoesOutLineByLineWithCrLf)
{
    struct Case {
        const char *name;
        QByteArray text;
        QByteArray wire;
        QString sent, sentOf, sending;
    };
    const Case cases[] = {
        {"three lines, no final line end", "N10 G00 X0\rN20 G01 X5\rN30 M30",
         "N10 G00 X0\r\nN20 G01 X5\r\nN30 M30\r\n", "27", "27", "N30 M30"},
        // Only the last line loses its trailing blanks and control bytes,
        // and they are not counted.
        {"trailing blanks", "N10 \rN20 M30 \t \x01", "N10 \r\nN20 M30\r\n", "11", "15", "N20 M30"},
        {"empty editor", "", "\r\n", "0", "0", ""},
        {"final line end", "N10\rN20\r", "N10\r\nN20\r\n\r\n", "6", "6", ""},
        // Every byte passes as it is, flow-control characters too.
        {"8-bit bytes", QByteArray("N1 (\xe9\x00\x11\x13\xff)\rN2 X", 15),
         QByteArray("N1 (\xe9\x00\x11\x13\xff)\r\nN2 X\r\n", 18), "14", "14", "N2 X"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EditorWindow *editor = newEditor(c.text);
        named<QPushButton>(mainForm(), "SendButt")->click();
        EXPECT_EQ(wireAfterSend(), c.wire);
        EXPECT_EQ(panel("Sent"), c.sent);
        EXPECT_EQ(panel("SentOf"), c.sentOf);
        EXPECT_EQ(panel("Sending"), c.sending);
        EXPECT_EQ(editor->TransferState(), tsIdle);
        editor->close();
    }
    EXPECT_TRUE(dialogs.shown.empty());
    // The port stays open after a send.
    EXPECT_TRUE(transferPort()->IsOpen());
}

TEST_F(Send, LoadedFileSendsAnEmptyLastLine)
{
    testsupport::writeFile(dir.filePath("part.fnc"), "N10 G00\nN20 M30\r\n");
    mainForm()->documents().CreateMDIChild(dir.filePath("part.fnc"));
    named<QPushButton>(mainForm(), "SendButt")->click();
    EXPECT_EQ(wireAfterSend(), "N10 G00\r\nN20 M30\r\n\r\n");
    EXPECT_EQ(panel("Sent"), "14");
}

TEST_F(Send, LineByLineAsksBetweenLines)
{
    struct Case {
        const char *name;
        std::deque<DialogAnswer> answers;
        QByteArray wire;
        size_t questions;
    };
    const Case cases[] = {
        {"OK to all", {DialogAnswer::Ok, DialogAnswer::Ok}, "N1\r\nN2\r\nN3\r\n", 2},
        {"Cancel first", {DialogAnswer::Cancel}, "N1\r\n", 1},
        {"OK, then Cancel", {DialogAnswer::Ok, DialogAnswer::Cancel}, "N1\r\nN2\r\n", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EditorWindow *editor = newEditor("N1\rN2\rN3");
        dialogs.shown.clear();
        dialogs.answers = c.answers;
        // While each question is open, the line before it is on the line
        // already, and the panels show it.
        const QList<QByteArray> lines = {"N1\r\n", "N1\r\nN2\r\n"};
        QList<QByteArray> onLineAtQuestion;
        QStringList sendingAtQuestion;
        QList<int> marginAtQuestion;
        QByteArray got;
        dialogs.whileShown = [&](const ScriptedDialogs::Shown &) {
            const qsizetype due = lines.value(onLineAtQuestion.size()).size();
            waitUntil([&] {
                got += pty.readPeerAvailable();
                return got.size() >= due;
            });
            onLineAtQuestion << got;
            sendingAtQuestion << panel("Sending");
            marginAtQuestion << editor->Editor->sendingLine();
        };
        named<QPushButton>(mainForm(), "SendOne")->click();
        got += wireAfterSend();
        EXPECT_EQ(got, c.wire);
        EXPECT_EQ(dialogs.texts("okcancel"),
                  QStringList(c.questions, QStringLiteral("Press OK to send next line")));
        ASSERT_EQ(onLineAtQuestion.size(), qsizetype(c.questions));
        for (qsizetype i = 0; i < onLineAtQuestion.size(); ++i) {
            EXPECT_EQ(onLineAtQuestion[i], lines[i]);
            EXPECT_EQ(sendingAtQuestion[i], QStringLiteral("N%1").arg(i + 1));
            // The margin points at the line that has just gone.
            EXPECT_EQ(marginAtQuestion[i], int(i));
        }
        // The send over, the mark goes.
        EXPECT_EQ(editor->Editor->sendingLine(), -1);
        EXPECT_EQ(editor->TransferState(), tsIdle);
        editor->close();
    }
}

TEST_F(Send, PopupSendSendsTheWholeText)
{
    EditorWindow *editor = newEditor("N1\rN2\rN3");
    editor->SendItem->trigger();
    EXPECT_EQ(wireAfterSend(), "N1\r\nN2\r\nN3\r\n");
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(Send, NoActiveEditorIsToldAndLeavesThePortAlone)
{
    // No window at all but the monitors; then an editor behind an active
    // monitor window.
    named<QPushButton>(mainForm(), "SendButt")->click();
    newEditor("N1");
    QMdiSubWindow *monitor = nullptr;
    for (QMdiSubWindow *child : named<QMdiArea>(mainForm(), "ClientArea")->subWindowList()) {
        if (!qobject_cast<EditorWindow *>(child))
            monitor = child;
    }
    ASSERT_NE(monitor, nullptr);
    named<QMdiArea>(mainForm(), "ClientArea")->setActiveSubWindow(monitor);
    named<QPushButton>(mainForm(), "SendOne")->click();
    EXPECT_EQ(dialogs.texts("message"),
              QStringList(2, QStringLiteral("Please open a file to send !")));
    EXPECT_FALSE(transferPort()->IsOpen());
    EXPECT_EQ(panel("SentOf"), "0");
}

TEST_F(Send, PortThatCannotBeOpenedShowsTheErrorAndSendsNothing)
{
    SerialPort holder;
    holder.setNewComport(pty.portName());
    ASSERT_TRUE(holder.StartComm());
    EditorWindow *editor = newEditor("N1\rN2");
    named<QPushButton>(mainForm(), "SendButt")->click();
    EXPECT_EQ(dialogs.texts("error"), QStringList{QStringLiteral("Error opening com port.")});
    EXPECT_EQ(editor->TransferState(), tsIdle);
    EXPECT_EQ(panel("SentOf"), "0");
    EXPECT_EQ(panel("Sent"), "0");
}

TEST_F(Send, EditingDuringASendChangesTheLinesStillToCome)
{
    const QByteArray text = programText(20000) + "\r"; // several backlogs' worth
    EditorWindow *editor = loadedEditor(text);
    QByteArray got;
    Steps steps;
    steps.everyTick = [&] { got += pty.readPeerAvailable(); };
    // Hold the line so the send is waiting part-way through, then change
    // the text after where it has got to.
    steps.when([&] { return transferPort()->IsOpen(); },
               [&] {
                   ASSERT_TRUE(pty.enablePortIxon());
                   ASSERT_TRUE(pty.writePeer("\x13"));
               });
    steps.when([&] { return transferPort()->PendingWriteBytes() >= kBacklogLimit / 2; },
               [&] {
                   EXPECT_EQ(editor->TransferState(), tsSending);
                   editor->Editor->appendRaw("N99 M30");
                   ASSERT_TRUE(pty.writePeer("\x11"));
               });
    named<QPushButton>(mainForm(), "SendButt")->click();
    ASSERT_TRUE(steps.done()) << steps.stepsRun();
    const QByteArray expected = wireForm(text + "N99 M30");
    ASSERT_TRUE(waitUntil([&] {
        got += pty.readPeerAvailable();
        return got.size() >= expected.size();
    }));
    EXPECT_TRUE(got == expected);
    EXPECT_EQ(panel("Sending"), "N99 M30");
    EXPECT_EQ(panel("SentOf"), QString::number(text.size() - 20000));
}

// A machine holding the line with XOFF part-way through a long program.
class HeldSend : public Send
{
protected:
    HeldSend() : text(programText(300000) + "\r") {} // about 10 MB

    void SetUp() override
    {
        Send::SetUp();
        editor = loadedEditor(text);
        steps.everyTick = [&] {
            const qsizetype before = got.size();
            got += pty.readPeerAvailable();
            quietTicks = got.size() == before ? quietTicks + 1 : 0;
            maxPending = std::max(maxPending, transferPort()->PendingWriteBytes());
        };
        steps.when([&] { return transferPort()->IsOpen() && got.size() > 100000; },
                   [&] {
                       ASSERT_TRUE(pty.enablePortIxon());
                       ASSERT_TRUE(pty.writePeer("\x13"));
                   });
        // Held: the backlog fills up to the limit and the send waits there.
        // The line may take a little of it before the hold bites, so the
        // backlog can settle just under the limit; the send goes on waiting
        // for as long as it is above half. The count follows the line a
        // poll behind; once it has caught up it shows what the far end
        // has and stays there (the send runs many slices meanwhile).
        steps.when(
            [&] {
                return quietTicks > 20 && transferPort()->PendingWriteBytes() > kBacklogLimit / 2;
            },
            [] {});
        steps.when([&] { return ++ticksHeld > 200; },
                   [&] {
                       got += pty.readPeerAvailable();
                       sentWhenHeld = panel("Sent");
                       EXPECT_EQ(sentWhenHeld.toLongLong(), charsOf(got));
                   });
        steps.when([&] { return ++ticksHeld > 400; },
                   [&] { EXPECT_EQ(panel("Sent"), sentWhenHeld); });
    }

    QByteArray text;
    EditorWindow *editor = nullptr;
    Steps steps;
    QByteArray got;
    std::int64_t maxPending = 0;
    QString sentWhenHeld;
    int quietTicks = 0;
    int ticksHeld = 0;
};

TEST_F(HeldSend, WaitsWithBoundedBacklogAndDeliversAllAfterXon)
{
    steps.when([] { return true; }, [&] { ASSERT_TRUE(pty.writePeer("\x11")); });
    named<QPushButton>(mainForm(), "SendButt")->click();
    ASSERT_TRUE(steps.done()) << steps.stepsRun();
    const QByteArray expected = wireForm(text);
    ASSERT_TRUE(waitUntil(
        [&] {
            got += pty.readPeerAvailable();
            return got.size() >= expected.size();
        },
        std::chrono::seconds(60)));
    EXPECT_TRUE(got == expected) << "got " << got.size() << " of " << expected.size();
    // One block may be queued on top of a backlog just under the limit.
    EXPECT_LE(maxPending, kBacklogLimit + 65535);
    EXPECT_EQ(panel("Sent"), panel("SentOf"));
    EXPECT_EQ(editor->TransferState(), tsIdle);
}

TEST_F(HeldSend, StopEndsItAndNothingQueuedReachesTheLine)
{
    bool stopReturned = false;
    QString sentAtStop;
    steps.when([] { return true; },
               [&] {
                   // Everything that reached the line before the hold has been read.
                   got += pty.readPeerAvailable();
                   sentAtStop = panel("Sent");
                   named<QPushButton>(mainForm(), "StopButt")->click();
                   stopReturned = true;
                   ASSERT_TRUE(pty.writePeer("\x11"));
               });
    named<QPushButton>(mainForm(), "SendButt")->click();
    ASSERT_TRUE(steps.done()) << steps.stepsRun();
    steps.stop();
    EXPECT_TRUE(stopReturned);
    EXPECT_EQ(editor->TransferState(), tsIdle);
    // No line after the Stop was handed to the port.
    EXPECT_EQ(panel("Sent"), sentAtStop);
    EXPECT_FALSE(transferPort()->IsOpen());

    // What came is the program's beginning; a later send follows it at
    // once, so nothing of the stopped one came out after the Stop.
    EXPECT_TRUE(wireForm(text).startsWith(got));
    EditorWindow *next = newEditor("M30");
    named<QPushButton>(mainForm(), "SendButt")->click();
    EXPECT_EQ(wireAfterSend(), "M30\r\n");
    next->close();
}

TEST_F(HeldSend, SecondSendIsRefusedAndClosingTheSourceEndsTheSend)
{
    steps.when([] { return true; },
               [&] {
                   named<QPushButton>(mainForm(), "SendButt")->click();
                   EXPECT_EQ(dialogs.texts("message"),
                             QStringList{QStringLiteral("A send is already running !")});
                   EXPECT_TRUE(mainForm()->transfers().IsSending());
                   editor->close();
               });
    named<QPushButton>(mainForm(), "SendButt")->click();
    ASSERT_TRUE(steps.done()) << steps.stepsRun();
    steps.stop();
    EXPECT_FALSE(mainForm()->transfers().IsSending());
    // What was queued before the close goes out, and nothing after it.
    const QString sent = panel("Sent");
    ASSERT_TRUE(pty.writePeer("\x11"));
    const QByteArray expected = wireForm(text);
    ASSERT_TRUE(waitUntil([&] {
        got += pty.readPeerAvailable();
        return transferPort()->PendingWriteBytes() == 0;
    }));
    got += pty.readPeerAvailable();
    EXPECT_TRUE(expected.startsWith(got));
    EXPECT_LT(got.size(), expected.size());
    EXPECT_EQ(panel("Sent"), sent);
}

TEST_F(HeldSend, LostPortEndsTheSendAndSaysSo)
{
    steps.when([] { return true; }, [&] { pty.closePeer(); });
    named<QPushButton>(mainForm(), "SendButt")->click();
    ASSERT_TRUE(steps.done()) << steps.stepsRun();
    EXPECT_EQ(dialogs.texts("message"),
              QStringList{QStringLiteral("The port closed during the send !")});
    EXPECT_NE(panel("Sent"), panel("SentOf"));
    EXPECT_EQ(editor->TransferState(), tsIdle);
}

// A machine that stops reading: the pty takes what fits its buffer, the
// port's backlog fills behind it. The panel must never claim more than the
// far end can read, and Stop must say where the machine got to.
TEST_F(Send, FarEndNotReadingThePanelNeverRunsAheadAndStopSaysWhere)
{
    const QByteArray text = programText(8000) + "\r"; // about 270 KB
    EditorWindow *editor = loadedEditor(text);
    QStringList shownSent;
    int quietTicks = 0;
    std::int64_t lastPending = -1;
    Steps steps;
    steps.everyTick = [&] {
        shownSent << panel("Sent");
        const std::int64_t pending = transferPort()->PendingWriteBytes();
        quietTicks = pending == lastPending ? quietTicks + 1 : 0;
        lastPending = pending;
    };
    // The far end has read nothing: the pty is full, the send waits with
    // its backlog; long enough for the panel to have caught up.
    steps.when([&] { return quietTicks > 300 && lastPending > kBacklogLimit / 2; },
               [&] { named<QPushButton>(mainForm(), "StopButt")->click(); });
    named<QPushButton>(mainForm(), "SendButt")->click();
    ASSERT_TRUE(steps.done()) << steps.stepsRun();
    steps.stop();
    EXPECT_EQ(editor->TransferState(), tsIdle);

    // Now the far end reads everything the port let out.
    QByteArray got;
    ASSERT_TRUE(waitUntil([&] {
        const QByteArray more = pty.readPeerAvailable();
        got += more;
        return !got.isEmpty() && more.isEmpty();
    }));
    got += pty.readPeerAvailable();
    const QByteArray wire = wireForm(text);
    ASSERT_TRUE(wire.startsWith(got));
    ASSERT_LT(got.size(), wire.size() / 4) << "the far end was to hold the line";
    for (const QString &sent : shownSent)
        ASSERT_LE(sent.toLongLong(), charsOf(got)) << "shown " << sent.toStdString();

    // A pty passes on every byte it takes: what left the port is exactly
    // what the far end has, and the message names its last whole line.
    const qint64 wholeLines = got.count("\r\n");
    const QList<QByteArray> lines = text.split('\r');
    const QString where =
        QStringLiteral("Stopped after line %1 (%2), %3 of %4 characters")
            .arg(wholeLines)
            .arg(QString::fromLatin1(lines[wholeLines - 1].left(7)))
            .arg(QLocale(QLocale::English).toString(charsOf(got)))
            .arg(QLocale(QLocale::English).toString(text.size() - text.count('\r')));
    EXPECT_EQ(panel("Sent"), QString::number(charsOf(got)));
    EXPECT_EQ(panel("Sending"), where);
    EXPECT_EQ(dialogs.texts("message"), QStringList{where});
}

} // namespace
