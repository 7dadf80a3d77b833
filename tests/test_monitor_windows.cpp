// The monitor windows as the main window holds them: created at the first
// show, titled after the selected ports, following the Font Size command,
// saving their logs when the program ends.
#include "monitor/ruduvov1.h"
#include "shell/comms_setup.h"
#include "support/main_form_fixture.h"
#include "support/qt_printers.h"
#include "widgets/flat_button.h"
#include "widgets/flat_memo.h"
#include "widgets/radio_group.h"
#include "widgets/title_strip.h"

#include <QAction>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <gtest/gtest.h>

using namespace testsupport;

namespace
{

class MonitorWindows : public MainFormFixture
{
protected:
    // The settings go to disk before start(), because the two windows are expected with their
    // ports as soon as the program is up. The order of the entries gives the numbers: A becomes
    // Com 1 and B becomes Com 2.
    void startWithListedPorts()
    {
        writeSettings("[SERIAL PORTS]\nA=/dev/kescomm-test-a\nB=/dev/kescomm-test-b\n");
        start();
    }
    TRuduvov1 *monitor(const char *name) const { return find<TRuduvov1>(name); }
};

} // namespace

TEST_F(MonitorWindows, AreTheOnlyChildWindowsAfterStartAndNamedInOrder)
{
    startWithListedPorts();
    const QList<QMdiSubWindow *> children =
        mainForm()->ClientArea->subWindowList(QMdiArea::CreationOrder);
    ASSERT_EQ(children.size(), 2);
    EXPECT_EQ(children[0]->objectName(), "Ruduvov1");
    EXPECT_EQ(children[1]->objectName(), "Ruduvov1_1");
    EXPECT_EQ(monitor("Ruduvov1")->TitleBar->text(), "Ruduvov 1 - Com 1");
    EXPECT_EQ(monitor("Ruduvov1_1")->TitleBar->text(), "Ruduvov 2 - Com 2");
}

TEST_F(MonitorWindows, TitlesFollowTheSelectedPositionsWhenSettingsAreSaved)
{
    startWithListedPorts();
    // Item indexes count from 0 and titles from 1, so index 1 shows as Com 2 and index 0 as Com 1.
    // Crossing the two makes both titles change on saving.
    mainForm()->CommsSetup->ComPorts->setItemIndex(1);
    mainForm()->CommsSetup->OtherComPorts->setItemIndex(0);
    EXPECT_EQ(monitor("Ruduvov1")->TitleBar->text(), "Ruduvov 1 - Com 1") << "not before saving";
    mainForm()->SavePortSettings();
    EXPECT_EQ(monitor("Ruduvov1")->TitleBar->text(), "Ruduvov 1 - Com 2");
    EXPECT_EQ(monitor("Ruduvov1_1")->TitleBar->text(), "Ruduvov 2 - Com 1");
}

TEST_F(MonitorWindows, FollowTheFontSizeCommand)
{
    startWithListedPorts();
    // A QFont holds its size in pixels or in points and answers -1 for the other unit. The
    // designed size is therefore read with pixelSize(), and the size after the command with
    // pointSize().
    const int designed = monitor("Ruduvov1")->Memo->font().pixelSize();
    EXPECT_EQ(designed, 11) << "start-up keeps the designed size";
    mainForm()->N121->trigger();
    EXPECT_EQ(monitor("Ruduvov1")->Memo->font().pointSize(), 12);
    EXPECT_EQ(monitor("Ruduvov1_1")->Memo->font().pointSize(), 12);
}

TEST_F(MonitorWindows, SaveTheirLogsWhenTheProgramEnds)
{
    startWithListedPorts();
    const QString log = dir.filePath("relay.txt");
    // Queued before the click, so that the save dialog finds its answer waiting.
    dialogs.fileNames.push_back(log);
    TRuduvov1 *second = monitor("Ruduvov1_1");
    second->SaveButt->click();
    second->AddReceivedData("%\r");
    shutDown();
    // The log is read only after shutDown(). The percent sign stays as it is, while the carriage
    // return becomes its readable form followed by a line end.
    EXPECT_EQ(readFile(log), "%[$0D-CR]\r\n");
}
