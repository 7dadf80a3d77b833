// ctest-labels: threads
// A send through the real main window with "Software handshaking (XON/XOFF)"
// ticked: the machine on the far side of the pty stops it with DC3 and lets
// it go on with DC1, and the program arrives whole.
#include "editor/editor_window.h"
#include "serial/serial_port.h"
#include "shell/setup_window.h"
#include "support/named.h"
#include "support/transfer_fixture.h"
#include "support/wait.h"
#include "widgets/drop_down_list.h"

#include <QCheckBox>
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

class SoftSend : public TransferFixture
{
};

TEST_F(SoftSend, Dc3FromTheMachineHoldsTheSendAndDc1ResumesIt)
{
    const QByteArray text = programText(3000) + "\r"; // about 100 KB
    EditorWindow *editor = loadedEditor(text);
    named<SetupWindow>(mainForm(), "CommsSetup")
        ->BaudRate->setItemIndex(12); // 256000 baud: 25,600 chars/s
    named<SetupWindow>(mainForm(), "CommsSetup")->SoftHandShaking->setChecked(true);

    QByteArray got;
    qsizetype atDc3 = 0, settled = 0;
    int quietTicks = 0, heldTicks = 0;
    Steps steps;
    steps.everyTick = [&] {
        const qsizetype before = got.size();
        got += pty.readPeerAvailable();
        quietTicks = got.size() == before ? quietTicks + 1 : 0;
    };
    steps.when([&] { return got.size() > 20000; },
               [&] {
                   EXPECT_TRUE(transferPort()->SoftHandShaking());
                   atDc3 = got.size();
                   ASSERT_TRUE(pty.writePeer("\x13"));
               });
    // Held: the line goes quiet although most of the program is still to
    // come, and stays quiet.
    steps.when([&] { return quietTicks > 50; }, [&] { settled = got.size(); });
    steps.when([&] { return ++heldTicks > 200; },
               [&] {
                   EXPECT_EQ(got.size(), settled);
                   ASSERT_TRUE(pty.writePeer("\x11"));
               });
    named<QPushButton>(mainForm(), "SendButt")->click();
    ASSERT_TRUE(steps.done()) << steps.stepsRun();

    const QByteArray expected = wireForm(text);
    ASSERT_TRUE(waitUntil(
        [&] {
            got += pty.readPeerAvailable();
            return got.size() >= expected.size();
        },
        std::chrono::seconds(30)));
    EXPECT_TRUE(got == expected) << "got " << got.size() << " of " << expected.size();
    // The port keeps the line at most 51 bytes ahead at this speed; one
    // write under way, and 15 ms of line time for the reader thread to run.
    EXPECT_LE(settled - atDc3, 2 * 51 + 384) << "after DC3: " << settled - atDc3;
    EXPECT_LT(settled, expected.size() / 2);
    EXPECT_EQ(editor->TransferState(), tsIdle);
    EXPECT_TRUE(dialogs.shown.empty());
}

} // namespace
