// The monitor windows as the main window holds them: created at the first
// show, titled after the ports they watch, following the Font Size command,
// saving their logs when the program ends.
#include "monitor/monitor_window.h"
#include "serial/serial_port.h"
#include "shell/setup_window.h"
#include "support/main_window_fixture.h"
#include "support/named.h"
#include "support/qt_printers.h"
#include "support/relay_fixture.h"
#include "support/user_actions.h"
#include "support/wait.h"
#include "ui/qt_dialogs.h"
#include "widgets/flat_button.h"
#include "widgets/flat_memo.h"
#include "widgets/radio_group.h"
#include "widgets/title_strip.h"

#include <QAction>
#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <gtest/gtest.h>

using testsupport::named;

using namespace testsupport;

namespace
{

// Adds two things to the main window fixture: a start with two known ports, so the expected titles
// can be written out as text, and a lookup of a monitor window by its object name.
class MonitorWindows : public MainWindowFixture
{
protected:
    // The settings have to be written before start(), because the monitors take their ports from
    // them as they are created. The order of the entries matters too: A becomes position 0 in the
    // port lists and the first monitor's port, B position 1 and the second's.
    void startWithListedPorts()
    {
        writeSettings("[SERIAL PORTS]\nA=/dev/kescomm-test-a\nB=/dev/kescomm-test-b\n");
        start();
    }
    MonitorWindow *monitor(const char *name) const { return find<MonitorWindow>(name); }
};

} // namespace

TEST_F(MonitorWindows, AreTheOnlyChildWindowsAfterStartAndNamedInOrder)
{
    startWithListedPorts();
    const QList<QMdiSubWindow *> children =
        named<QMdiArea>(mainForm(), "ClientArea")->subWindowList(QMdiArea::CreationOrder);
    // This stops the test on a wrong count, since the lines below index the list.
    ASSERT_EQ(children.size(), 2);
    EXPECT_EQ(children[0]->objectName(), "Ruduvov1");
    EXPECT_EQ(children[1]->objectName(), "Ruduvov1_1");
    EXPECT_EQ(monitor("Ruduvov1")->TitleBar->text(), "Monitor 1 - /dev/kescomm-test-a");
    EXPECT_EQ(monitor("Ruduvov1_1")->TitleBar->text(), "Monitor 2 - /dev/kescomm-test-b");
}

TEST_F(MonitorWindows, TitlesFollowThePortsChosenInTheSetupWindow)
{
    // Chosen the way a user does: the setup window's buttons, then Ok, or
    // its close box, which saves the choices.
    struct Case {
        const char *name;
        std::function<void(SetupWindow &)> confirm;
    };
    const Case cases[] = {
        {"Ok", [](SetupWindow &setup) { mouseClick(setup.OkButton); }},
        {"close box", [](SetupWindow &setup) { setup.close(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The settings are written anew for each way of confirming, so the swap saved in the first
        // round is not the starting point of the second.
        startWithListedPorts();
        SetupWindow &setup = *named<SetupWindow>(mainForm(), "CommsSetup");
        mouseClick(named<QPushButton>(mainForm(), "ConfigureButt"));
        ASSERT_TRUE(waitUntil([&] { return setup.isVisible(); }));
        // The choices are swapped: position 1 is B for the first monitor and position 0 is A for
        // the second. Both titles therefore have to change, and an untouched one would fail.
        mouseClick(setup.ComPorts->button(1));
        mouseClick(setup.OtherComPorts->button(0));
        c.confirm(setup);
        EXPECT_EQ(monitor("Ruduvov1")->TitleBar->text(), "Monitor 1 - /dev/kescomm-test-b");
        EXPECT_EQ(monitor("Ruduvov1_1")->TitleBar->text(), "Monitor 2 - /dev/kescomm-test-a");
        shutDown();
    }
}

TEST_F(MonitorWindows, NameADeviceServersPortByItsKeyName)
{
    // The entries mix both kinds of port: a network address is titled by its key, as "Lathe" is,
    // while a device path is shown itself and its key "B" does not appear.
    writeSettings("[SERIAL PORTS]\nLathe=rfc2217://127.0.0.1:1\nB=/dev/kescomm-test-b\n"
                  "Mill=tcp://127.0.0.1:2\n");
    start();
    EXPECT_EQ(monitor("Ruduvov1")->TitleBar->text(), "Monitor 1 - Lathe");
    EXPECT_EQ(monitor("Ruduvov1_1")->TitleBar->text(), "Monitor 2 - /dev/kescomm-test-b");
    // Position 2 is the third entry, Mill. Saving is called directly here, without opening the
    // window, and must refresh the title by itself.
    named<SetupWindow>(mainForm(), "CommsSetup")->OtherComPorts->setItemIndex(2);
    mainForm()->SavePortSettings();
    EXPECT_EQ(monitor("Ruduvov1_1")->TitleBar->text(), "Monitor 2 - Mill");
}

TEST_F(MonitorWindows, AnErrorBoxIsTitledWithTheProgramsName)
{
    startWithListedPorts();
    // The real box this time, as a user meets it: Start on a device that
    // is not there.
    QtDialogs real;
    setDialogs(&real);
    QString title, text;
    QTimer closer;
    // The message box runs its own event loop inside click(), so nothing after the click executes
    // until the box is closed. This timer fires in that inner loop, reads the texts while the box
    // still exists and then closes it. Ticks without a box do nothing, because qobject_cast gives
    // null for null.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            title = box->windowTitle();
            text = box->text();
            box->close();
        }
    });
    closer.start(10);
    monitor("Ruduvov1")->StartButton->click();
    // The fixture's dialogs go back in before real leaves its scope, or the program would keep a
    // pointer to a destroyed object.
    setDialogs(&dialogs);
    EXPECT_EQ(title, "kescomm");
    EXPECT_TRUE(text.startsWith("Error opening com port")) << text.toStdString();
}

class MonitorTitlesWhileRelaying : public RelayFixture
{
};

TEST_F(MonitorTitlesWhileRelaying, NameTheOpenPortUntilTheNextStart)
{
    startWithPorts();
    MonitorWindow *first = firstMonitor();
    SetupWindow &setup = *named<SetupWindow>(mainForm(), "CommsSetup");
    // Changes the first monitor's port through the setup window, whether or not the monitor is
    // running. Position 0 stands for port a and position 1 for port b.
    auto choose = [&](int position) {
        mouseClick(named<QPushButton>(mainForm(), "ConfigureButt"));
        mouseClick(setup.ComPorts->button(position));
        mouseClick(setup.OkButton);
    };
    ASSERT_TRUE(startMonitor(first));
    EXPECT_EQ(first->TitleBar->text(), "Monitor 1 - " + a->portName());
    // A new choice takes effect at the next Start: until then the caption
    // keeps naming the line the monitor shows.
    choose(1);
    EXPECT_EQ(first->TitleBar->text(), "Monitor 1 - " + a->portName());
    // Stopping is enough to bring the pending choice into the caption; no new Start is needed.
    mouseClick(first->StopButton);
    EXPECT_EQ(first->TitleBar->text(), "Monitor 1 - " + b->portName());
    choose(0);
    ASSERT_TRUE(startMonitor(first));
    EXPECT_EQ(first->TitleBar->text(), "Monitor 1 - " + a->portName());
    // A lost line leaves the monitor stopped, named after the choice.
    choose(1);
    a->closePeer();
    // The loss is noticed some time after the peer closes, so the caption may only be checked once
    // the port reports itself closed.
    ASSERT_TRUE(waitUntil([&] { return !firstPort()->IsOpen(); }));
    EXPECT_EQ(first->TitleBar->text(), "Monitor 1 - " + b->portName());
}

TEST_F(MonitorWindows, FollowTheFontSizeCommand)
{
    startWithListedPorts();
    // A QFont knows its size either in pixels or in points and answers -1 for the other. The
    // designed size is thus read in pixels, and the size set by the command in points.
    const int designed = monitor("Ruduvov1")->Memo->font().pixelSize();
    EXPECT_EQ(designed, 11) << "start-up keeps the designed size";
    named<QAction>(mainForm(), "N121")->trigger();
    EXPECT_EQ(monitor("Ruduvov1")->Memo->font().pointSize(), 12);
    EXPECT_EQ(monitor("Ruduvov1_1")->Memo->font().pointSize(), 12);
}

TEST_F(MonitorWindows, SaveTheirLogsWhenTheProgramEnds)
{
    startWithListedPorts();
    const QString log = dir.filePath("relay.txt");
    // The file name must be waiting before the Save button is clicked, because the click asks for
    // it.
    dialogs.fileNames.push_back(log);
    MonitorWindow *second = monitor("Ruduvov1_1");
    second->SaveButt->click();
    second->AddReceivedData("%\r");
    shutDown();
    const QByteArray logged = readFile(log);
    // The log is read after shutdown, when it has been written out. Only the brackets of the
    // leading "<...>" part are checked, not what stands between them; the received carriage return
    // appears as the text [$0D-CR].
    EXPECT_TRUE(logged.startsWith('<') && logged.endsWith(">%[$0D-CR]\r\n"))
        << logged.toStdString();
}
