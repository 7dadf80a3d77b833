// ctest-labels: threads
// Receiving from TransferPort into editor windows: the far side of a pty
// plays the machine, through the real main window.
#include "editor/editor_window.h"
#include "editor/program_editor.h"
#include "serial/serial_port.h"
#include "shell/setup_window.h"
#include "support/port_probe.h"
#include "support/received_text_cases.h"
#include "support/transfer_fixture.h"
#include "support/wait.h"

#include "support/qt_printers.h"

#include "support/named.h"
#include "ui/qt_dialogs.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

using testsupport::named;

using testsupport::programText;
using testsupport::readFile;
using testsupport::ReceivedTextCase;
using testsupport::receivedTextCases;
using testsupport::Steps;
using testsupport::TransferFixture;
using testsupport::waitUntil;
using testsupport::wireForm;
using testsupport::writeFile;

namespace
{

const QString ReceiveQuestion = QStringLiteral("Receive data into active editor ?");

class Receive : public TransferFixture
{
protected:
    QByteArray textOf(EditorWindow *editor) const { return editor->Text(); }

    // Waits until `editor` holds `text`.
    bool holds(EditorWindow *editor, const QByteArray &text)
    {
        return waitUntil([&] { return editor->Text() == text; });
    }
};

TEST_F(Receive, WithNoEditorOpenANewReceiveWindowTakesTheData)
{
    named<QPushButton>(mainForm(), "ReceiveButt")->click();
    EXPECT_TRUE(dialogs.shown.empty()) << "nothing to ask about";
    ASSERT_EQ(editors().size(), 1);
    EditorWindow *target = editors().front();
    EXPECT_EQ(target->windowTitle(), "RS232 Receive");
    // Its colours stay until the first data come.
    EXPECT_EQ(target->TransferState(), tsIdle);

    ASSERT_TRUE(pty.writePeer("N10 G00\r\nN20 X5\r\n"));
    ASSERT_TRUE(holds(target, "N10 G00\rN20 X5\r"));
    EXPECT_EQ(target->TransferState(), tsReceiving);
    EXPECT_TRUE(waitUntil([&] { return panel("Received") == "13"; }));
}

TEST_F(Receive, TheCountTakesInALastLineWithoutALineEnd)
{
    // A program that ends without a line end shows its last line when the
    // line has gone quiet; the Received panel counts it then as well.
    named<QPushButton>(mainForm(), "ReceiveButt")->click();
    ASSERT_EQ(editors().size(), 1);
    EditorWindow *target = editors().front();
    ASSERT_TRUE(pty.writePeer("N1\r\nM30 %"));
    ASSERT_TRUE(holds(target, "N1\r"));
    EXPECT_TRUE(waitUntil([&] { return panel("Received") == "2"; }));
    ASSERT_TRUE(waitUntil([&] { return target->Text() == "N1\rM30 %\r"; }));
    EXPECT_TRUE(waitUntil([&] { return panel("Received") == "7"; }))
        << panel("Received").toStdString();
}

TEST_F(Receive, EveryWayAControlEndsItsBlocksIsOneLineEnd)
{
    // The byte table through the real port and main window, with software
    // handshaking off and on: a line's DC1 and DC3 are flow control, never
    // text, and a line end split between two reads is still one.
    for (const bool soft : {false, true}) {
        SCOPED_TRACE(soft ? "XON/XOFF" : "no handshaking");
        if (soft)
            named<SetupWindow>(mainForm(), "CommsSetup")->SoftHandShaking->click();
        ASSERT_EQ(named<SetupWindow>(mainForm(), "CommsSetup")->SoftHandShaking->isChecked(), soft);
        for (const ReceivedTextCase &c : receivedTextCases()) {
            SCOPED_TRACE(c.what);
            const auto before = editors().size();
            if (before > 0)
                dialogs.answers = {DialogAnswer::No};
            named<QPushButton>(mainForm(), "ReceiveButt")->click();
            ASSERT_EQ(editors().size(), before + 1);
            ASSERT_EQ(transferPort()->SoftHandShaking(), soft);
            EditorWindow *target = editors().back();
            QByteArray added;
            for (const auto &piece : c.pieces) {
                ASSERT_TRUE(pty.writePeer(piece.bytes));
                added += piece.addsFor(soft);
                ASSERT_TRUE(holds(target, added.left(added.lastIndexOf('\r') + 1)))
                    << testing::PrintToString(piece.bytes) << " gave "
                    << testing::PrintToString(target->Text());
            }
        }
    }
}

TEST_F(Receive, TheAnswerChoosesTheTarget)
{
    struct Case {
        DialogAnswer answer;
        bool intoActive;
        bool newWindow;
        bool portOpened;
    };
    const Case cases[] = {
        {DialogAnswer::Yes, true, false, true},
        {DialogAnswer::No, false, true, true},
        {DialogAnswer::Cancel, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.answer));
        // Each case as a fresh program, so nothing carries over.
        shutDown();
        SetUp();
        dialogs.shown.clear();
        EditorWindow *active = newEditor("N1", QStringLiteral("active"));
        dialogs.answers = {c.answer};
        named<QPushButton>(mainForm(), "ReceiveButt")->click();
        EXPECT_EQ(dialogs.texts("yesnocancel"), QStringList{ReceiveQuestion});
        EXPECT_EQ(editors().size(), c.newWindow ? 2 : 1);
        EXPECT_EQ(transferPort()->IsOpen(), c.portOpened);
        if (!c.portOpened)
            continue;
        ASSERT_TRUE(pty.writePeer("N2\r"));
        EditorWindow *target = c.intoActive ? active : editors().back();
        ASSERT_TRUE(holds(target, c.intoActive ? "N1\rN2\r" : "N2\r"));
        if (!c.intoActive) {
            EXPECT_EQ(target->Caption(), "RS232 Receive");
            EXPECT_EQ(active->Text(), "N1");
            EXPECT_EQ(active->TransferState(), tsIdle);
        }
    }
}

TEST_F(Receive, CancelLeavesAnEarlierReceiveRunning)
{
    EditorWindow *first = newEditor("", QStringLiteral("first"));
    dialogs.answers = {DialogAnswer::Yes, DialogAnswer::Cancel};
    named<QPushButton>(mainForm(), "ReceiveButt")->click();
    ASSERT_TRUE(pty.writePeer("A\r"));
    ASSERT_TRUE(holds(first, "A\r"));

    // The editor's popup asks the same; Cancel: the target is shown idle...
    first->ReceiveItem->trigger();
    EXPECT_EQ(dialogs.texts("yesnocancel"), QStringList(2, ReceiveQuestion));
    EXPECT_EQ(first->TransferState(), tsIdle);
    ASSERT_TRUE(pty.writePeer("B\r")); // ...until its next data arrive
    ASSERT_TRUE(holds(first, "A\rB\r"));
    EXPECT_EQ(first->TransferState(), tsReceiving);
}

TEST_F(Receive, SecondReceiveMovesTheDataToTheSecondEditor)
{
    EditorWindow *first = newEditor("", QStringLiteral("first"));
    dialogs.answers = {DialogAnswer::Yes, DialogAnswer::Yes};
    named<QPushButton>(mainForm(), "ReceiveButt")->click();
    ASSERT_TRUE(pty.writePeer("A\r"));
    ASSERT_TRUE(holds(first, "A\r"));

    EditorWindow *second = newEditor("", QStringLiteral("second"));
    named<QPushButton>(mainForm(), "ReceiveButt")->click();
    EXPECT_EQ(first->TransferState(), tsIdle);
    ASSERT_TRUE(pty.writePeer("B\r"));
    ASSERT_TRUE(holds(second, "B\r"));
    EXPECT_EQ(first->Text(), "A\r");
    EXPECT_EQ(first->TransferState(), tsIdle);
    EXPECT_EQ(second->TransferState(), tsReceiving);
}

TEST_F(Receive, ClosingTheTargetMidStreamOpensANewWindowForTheRest)
{
    named<QPushButton>(mainForm(), "ReceiveButt")->click();
    EditorWindow *target = editors().front();
    ASSERT_TRUE(pty.writePeer("N1\rN2"));
    ASSERT_TRUE(holds(target, "N1\r"));
    const int firstId = target->WinId();
    // "N2", still pending in it, goes with it when the user lets it go.
    dialogs.answers = {DialogAnswer::No};
    target->close();
    EXPECT_EQ(dialogs.texts("yesnocancel").last(), "Save changes to RS232 Receive?");
    ASSERT_TRUE(pty.writePeer("N3\rN4\r"));
    ASSERT_TRUE(waitUntil(
        [&] { return editors().size() == 1 && editors().front()->Text() == "N3\rN4\r"; }));
    EditorWindow *next = editors().front();
    EXPECT_EQ(next->windowTitle(), "*RS232 Receive");
    EXPECT_GT(next->WinId(), firstId);
    EXPECT_EQ(mainForm()->documents().FindEditorByWinId(firstId), nullptr);
    EXPECT_EQ(mainForm()->documents().FindEditorByWinId(next->WinId()), next);
}

TEST_F(Receive, ReceivedCountsTheWholeTargetText)
{
    EditorWindow *target = newEditor(QByteArray(100, 'x'));
    dialogs.answers = {DialogAnswer::Yes};
    named<QPushButton>(mainForm(), "ReceiveButt")->click();
    // Line ends and a pending partial line are not counted.
    ASSERT_TRUE(pty.writePeer("N10 G00\r\nN20\rN3"));
    // The received lines go after its last line.
    ASSERT_TRUE(holds(target, QByteArray(100, 'x') + "\rN10 G00\rN20\r"));
    EXPECT_TRUE(waitUntil([&] { return panel("Received") == "110"; }));
}

TEST_F(Receive, NothingArrivesAfterStop)
{
    named<QPushButton>(mainForm(), "ReceiveButt")->click();
    EditorWindow *target = editors().front();
    ASSERT_TRUE(pty.writePeer("N1\r"));
    ASSERT_TRUE(holds(target, "N1\r"));
    ASSERT_TRUE(waitUntil([&] { return panel("Received") == "2"; }));

    named<QPushButton>(mainForm(), "StopButt")->click();
    EXPECT_EQ(target->TransferState(), tsIdle);
    EXPECT_FALSE(transferPort()->IsOpen());
    // What the machine sends now stays on the line: nobody takes it.
    ASSERT_TRUE(pty.writePeer("N2\r"));
    const int line =
        ::open(pty.portName().toLocal8Bit().constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(line, 0);
    EXPECT_TRUE(waitUntil([&] {
        int waiting = 0;
        return ::ioctl(line, FIONREAD, &waiting) == 0 && waiting == 3;
    }));
    ::close(line);
    EXPECT_EQ(target->Text(), "N1\r");
    EXPECT_EQ(target->TransferState(), tsIdle);
    EXPECT_EQ(panel("Received"), "2");
}

TEST_F(Receive, AFastStreamIsShownUnwrappedUntilItPauses)
{
    named<QPushButton>(mainForm(), "ReceiveButt")->click();
    EditorWindow *target = editors().front();
    // A few lines at a time, as a serial line brings them: wrapped as ever.
    ASSERT_TRUE(pty.writePeer("N1\rN2\r"));
    ASSERT_TRUE(holds(target, "N1\rN2\r"));
    ASSERT_TRUE(target->Editor->wordWrapActive());

    // A flood (far above any serial rate) skips wrapping each line...
    const QByteArray burst = programText(3000) + "\r";
    // From a thread of its own: the port holds the line back until the
    // window has caught up, so the writer has to wait for the events to run.
    bool written = false;
    std::thread machine([&] { written = pty.writePeer(burst, std::chrono::seconds(30)); });
    bool sawUnwrapped = false;
    const bool arrived = waitUntil([&] {
        sawUnwrapped |= !target->Editor->wordWrapActive();
        return target->Text().size() == burst.size() + 6;
    });
    machine.join();
    ASSERT_TRUE(written);
    ASSERT_TRUE(arrived);
    EXPECT_TRUE(sawUnwrapped);
    // ...and the window wraps again once the data pause.
    EXPECT_TRUE(waitUntil([&] { return target->Editor->wordWrapActive(); }));
    EXPECT_EQ(target->Text(), "N1\rN2\r" + burst);
}

TEST_F(Receive, ReplyDuringASendGoesToTheTarget)
{
    EditorWindow *target = newEditor("", QStringLiteral("replies"));
    dialogs.answers = {DialogAnswer::Yes};
    named<QPushButton>(mainForm(), "ReceiveButt")->click();

    const QByteArray text = programText(60000) + "\r"; // a couple of MB
    loadedEditor(text);
    QByteArray got;
    bool repliedDuringSend = false;
    Steps steps;
    steps.everyTick = [&] { got += pty.readPeerAvailable(); };
    steps.when([&] { return got.size() > 1000; },
               [&] { ASSERT_TRUE(pty.writePeer("OK 1\rOK 2\r")); });
    steps.when([&] { return target->Text() == "OK 1\rOK 2\r"; },
               [&] { repliedDuringSend = mainForm()->transfers().IsSending(); });
    named<QPushButton>(mainForm(), "SendButt")->click();
    steps.stop();
    EXPECT_TRUE(repliedDuringSend);
    ASSERT_TRUE(waitUntil([&] {
        got += pty.readPeerAvailable();
        return got.size() >= wireForm(text).size();
    }));
    EXPECT_TRUE(got == wireForm(text));
    EXPECT_EQ(target->Text(), "OK 1\rOK 2\r");
}

TEST_F(Receive, ReceiveDuringASendKeepsTheSendWhole)
{
    // The port is not opened again under a running send: the queued part of
    // the program would be lost.
    const QByteArray text = programText(60000) + "\r";
    EditorWindow *source = loadedEditor(text);
    QByteArray got;
    Steps steps;
    steps.everyTick = [&] { got += pty.readPeerAvailable(); };
    steps.when([&] { return got.size() > 1000; },
               [&] {
                   dialogs.answers = {DialogAnswer::No};
                   named<QPushButton>(mainForm(), "ReceiveButt")->click();
                   ASSERT_TRUE(pty.writePeer("OK\r"));
               });
    named<QPushButton>(mainForm(), "SendButt")->click();
    ASSERT_TRUE(steps.done());
    steps.stop();
    ASSERT_TRUE(waitUntil([&] {
        got += pty.readPeerAvailable();
        return got.size() >= wireForm(text).size();
    }));
    EXPECT_TRUE(got == wireForm(text));
    ASSERT_EQ(editors().size(), 2);
    EXPECT_TRUE(holds(editors().back(), "OK\r"));
    EXPECT_EQ(source->TransferState(), tsIdle);
}

// A receive window is untitled: whatever lies in the folder under its
// caption (here a folder, once a program received earlier and saved there)
// is never loaded into it, and nothing is said about it.
TEST_F(Receive, AReceiveWindowNeverLoadsTheFileNamedLikeIt)
{
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("RS232 Receive")));
    named<QPushButton>(mainForm(), "ReceiveButt")->click();
    ASSERT_EQ(editors().size(), 1);
    editors().front()->close();

    QByteArray stream;
    for (int i = 0; i < 200; ++i)
        stream += "N" + QByteArray::number(i) + "\r";
    ASSERT_TRUE(pty.writePeer(stream));
    ASSERT_TRUE(
        waitUntil([&] { return editors().size() == 1 && editors().front()->Text() == stream; }));
    EXPECT_TRUE(editors().front()->IsUntitled());
    EXPECT_EQ(dialogs.texts("message"), QStringList{});
}

} // namespace

namespace
{
TEST_F(Receive, AReceiveWindowThatGotNothingHasNothingToSave)
{
    named<QPushButton>(mainForm(), "ReceiveButt")->click();
    ASSERT_EQ(editors().size(), 1);
    EditorWindow *target = editors().front();
    EXPECT_FALSE(target->IsChanged());
    EXPECT_EQ(target->windowTitle(), "RS232 Receive");
}
} // namespace

namespace
{

// The user's path through two receives: each program lands in an empty
// window of its own, Ctrl+S asks for a name offering the program's number,
// and the second program never piles onto the first. The file a previous
// version would have written under the caption is left alone.
TEST_F(Receive, EachReceivedProgramIsItsOwnUntitledDocument)
{
    writeFile(QDir(dir.path()).filePath("RS232 Receive"), "OLD\r\n");
    const QString parts = QDir(dir.path()).filePath("parts");
    QDir().mkpath(parts);
    mainForm()->documents().OpenDialog.initialDir = parts;
    const QByteArray programs[] = {"%\r\nO0042 (BRACKET)\r\nN1 G00\r\n%\r\n",
                                   "%\r\nO0043\r\nN1 G01\r\n%\r\n"};
    const QString numbers[] = {"O0042", "O0043"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        dialogs.answers = {DialogAnswer::No}; // not into the active editor
        named<QPushButton>(mainForm(), "ReceiveButt")->click();
        EditorWindow *target = editors().back();
        EXPECT_EQ(target->Text(), "");
        ASSERT_TRUE(pty.writePeer(programs[i]));
        ASSERT_TRUE(holds(target, QByteArray(programs[i]).replace("\r\n", "\r")));
        const QString chosen = QDir(parts).filePath(numbers[i] + ".fnc");
        dialogs.fileNames.push_back(chosen);
        ASSERT_EQ(mainForm()->documents().ActiveEditor(), target);
        named<QAction>(mainForm(), "FileSaveItem")->trigger(); // File > Save, Ctrl+S
        ASSERT_EQ(dialogs.texts("save").size(), i + 1);
        EXPECT_EQ(dialogs.shown.back().options.fileName, chosen);
        EXPECT_EQ(dialogs.shown.back().options.initialDir, parts);
        EXPECT_EQ(readFile(chosen), programs[i]);
        EXPECT_EQ(target->windowTitle(), chosen);
    }
    EXPECT_EQ(readFile(QDir(dir.path()).filePath("RS232 Receive")), "OLD\r\n");
}

// Enter on the real "Receive data into active editor ?" box answers No: a
// machine's output goes into a new window, never onto the program being
// edited.
TEST_F(Receive, EnterOnTheQuestionReceivesIntoANewWindow)
{
    EditorWindow *edited = newEditor("N1 G00\r", QStringLiteral("edited"));
    QtDialogs real;
    setDialogs(&real);
    QTimer enter;
    QObject::connect(&enter, &QTimer::timeout, [] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            QKeyEvent key(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QApplication::sendEvent(box, &key);
        }
    });
    enter.start(10);
    named<QPushButton>(mainForm(), "ReceiveButt")->click();
    enter.stop();
    setDialogs(&dialogs);
    ASSERT_EQ(editors().size(), 2);
    EditorWindow *target = editors().back();
    EXPECT_EQ(target->windowTitle(), "RS232 Receive");
    ASSERT_TRUE(pty.writePeer("N7\r\n"));
    ASSERT_TRUE(holds(target, "N7\r"));
    EXPECT_EQ(edited->Text(), "N1 G00\r");
}

} // namespace
