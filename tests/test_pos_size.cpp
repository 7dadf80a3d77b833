/*
 * Checks how a window's bounds are kept in an ini file between runs, and how windows get distinct
 * names. Loaded() reads Top, Left, Width and Height from the window's section and applies them;
 * destroying the window writes its current bounds back. The tests therefore put the file in place
 * first, build a window, and let it go before they read the file again. The section name ties the
 * two halves together and is settled at first use, so names have to be set before Loaded().
 */
#include "doubles/scripted_dialogs.h"
#include "os/ini_file.h"
#include "settings/net_util.h"
#include "settings/pos_size.h"
#include "settings/window_names.h"
#include "support/temp_dir.h"
#include "support/wait.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScreen>
#include <QTextEdit>
#include <gtest/gtest.h>

#include <memory>
#include <sys/stat.h>

using testsupport::readFile;
using testsupport::ScopedTempDir;
using testsupport::writeFile;

namespace
{

// Members are built in the order written and destroyed in reverse, so the temporary directory
// exists before the ini name is asked for and outlasts the rest.
class PosSize : public testing::Test
{
protected:
    ScopedTempDir dir;
    TNetUtil util{"kescomm"};
    ScriptedDialogs boxes;
    QString ini = GetIniFileName();

    // A main window as its design builds it: named, at its design bounds,
    // with the placement component restoring before it is shown.
    std::unique_ptr<QMainWindow> mainWindow(const QString &controlName = "KesComm")
    {
        auto w = std::make_unique<QMainWindow>();
        w->setObjectName("MainForm");
        w->setGeometry(123, 142, 787, 484);
        // The window owns the component, so destroying the window is what triggers the save.
        auto *pos = new TPos_size(w.get());
        // Has to come before Loaded(), which looks up the section and thereby fixes its name.
        pos->ControlName = controlName;
        pos->Loaded();
        return w;
    }
    static TPos_size *placement(QWidget *w) { return w->findChild<TPos_size *>("Pos_size1"); }
};

TEST_F(PosSize, MissingFileKeepsTheDesignBoundsAndDestructionSavesThem)
{
    auto w = mainWindow();
    EXPECT_EQ(w->geometry(), QRect(123, 142, 787, 484));
    w->setGeometry(10, 20, 500, 400);
    w.reset();
    // Top is the y value and Left the x value, so setGeometry(10, 20, ...) is stored as Top=20,
    // Left=10.
    EXPECT_EQ(readFile(ini), "[KesComm]\nTop=20\nLeft=10\nWidth=500\nHeight=400\n");
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(PosSize, RestoresStoredBoundsAndClampsOnlyFarPositions)
{
    const QSize screen = QGuiApplication::primaryScreen()->virtualSize();
    struct {
        int top, left;
        // Given as x, y, the reverse of the top and left before it: top 40 and left 30 become the
        // point (30, 40). Each axis is corrected separately.
        QPoint expected;
    } cases[] = {
        {40, 30, {30, 40}},
        {screen.height() + 1, 30, {30, 0}},           // beyond the bottom: back to 0
        {screen.height(), 30, {30, screen.height()}}, // on the edge: kept
        {40, screen.width() + 1, {0, 40}},
        {40, -50, {-50, 40}}, // partly off the screen: kept
    };
    for (const auto &c : cases) {
        // All four values are written anew for each case, because the window of the case before
        // saved its own bounds here when it was destroyed.
        IniFile(ini).writeInteger("KesComm", "Top", c.top);
        IniFile(ini).writeInteger("KesComm", "Left", c.left);
        IniFile(ini).writeInteger("KesComm", "Width", 600);
        IniFile(ini).writeInteger("KesComm", "Height", 300);
        auto w = mainWindow();
        EXPECT_EQ(w->geometry(), QRect(c.expected, QSize(600, 300))) << c.top << "," << c.left;
    }
}

TEST_F(PosSize, GarbageValuesGiveTheCurrentBounds)
{
    // The section is found although its case differs from KesComm. "high" and the empty value are
    // no numbers, so the design's 142 and 123 stay, while 0x190 and $C8 are read as hexadecimal
    // 400 and 200.
    writeFile(ini, "[kescomm]\nTop=high\nLeft=\nWidth=0x190\nHeight=$C8\n");
    auto w = mainWindow();
    EXPECT_EQ(w->geometry(), QRect(123, 142, 400, 200));
}

TEST_F(PosSize, FixedSizeWindowStoresPositionOnly)
{
    writeFile(ini, "[Tool]\nTop=5\nLeft=6\nWidth=999\nHeight=999\n");
    {
        auto w = std::make_unique<QMainWindow>();
        w->setGeometry(50, 60, 421, 288);
        // With minimum and maximum size equal, the stored 999 by 999 is neither applied nor
        // overwritten; only the position is restored and saved.
        w->setFixedSize(421, 288);
        auto *pos = new TPos_size(w.get());
        pos->ControlName = "Tool";
        pos->Loaded();
        EXPECT_EQ(w->geometry(), QRect(6, 5, 421, 288));
        w->move(70, 80);
    }
    EXPECT_EQ(readFile(ini), "[Tool]\nTop=80\nLeft=70\nWidth=999\nHeight=999\n");
}

TEST_F(PosSize, DataDestinationTakesAllPlacementSections)
{
    // Only the exact lower-case word keeps the placement in the main ini file. With a capital
    // letter it is a file name like any other.
    struct {
        const char *destination;
        bool elsewhere;
    } cases[] = {{"placement.ini", true}, {"Bollocks", true}, {"bollocks", false}};
    for (const auto &c : cases) {
        const QString other = dir.filePath(c.destination);
        writeFile(ini, QByteArray("[Auto Save]\nData Destination=") + c.destination + "\n");
        // Removes what an earlier case may have written, so a section found below comes from this
        // one.
        QFile::remove(other);
        {
            // Built and destroyed at once: the save on destruction is all this case needs, and it
            // stores the design width of 787.
            auto w = mainWindow();
        }
        const QString target = c.elsewhere ? other : ini;
        EXPECT_TRUE(IniFile(target).sectionExists("KesComm")) << c.destination;
        if (c.elsewhere) {
            EXPECT_FALSE(IniFile(ini).sectionExists("KesComm")) << c.destination;
        }
        EXPECT_EQ(IniFile(target).readInteger("KesComm", "Width", 0), 787);
    }
}

TEST_F(PosSize, MaximisedWindowStoresMaximisedBoundsAndReopensNormal)
{
    QRect maximised;
    {
        auto w = mainWindow();
        w->showMaximized();
        // Maximising may take effect only after some events, so the test waits until the width is
        // no longer the design's 787.
        ASSERT_TRUE(testsupport::waitUntil([&] { return w->geometry().width() != 787; }));
        maximised = w->geometry();
    }
    // Only bounds are stored, not the window state, so the second window opens as a normal one
    // that happens to have the maximised size.
    auto again = mainWindow();
    again->show();
    EXPECT_FALSE(again->isMaximized());
    EXPECT_EQ(again->geometry(), maximised);
}

TEST_F(PosSize, MinimisedChildStoresItsBoundsFromBefore)
{
    QMainWindow frame;
    auto *area = new QMdiArea;
    frame.setCentralWidget(area);
    frame.resize(700, 500);
    frame.show();
    auto *child = new QMdiSubWindow;
    child->setObjectName("InputWin");
    child->setWidget(new QLabel("text"));
    area->addSubWindow(child);
    auto *pos = new TPos_size(child);
    // ControlName is left empty, so the section takes the child's object name, which was set
    // above.
    pos->Loaded();
    child->show();
    child->setGeometry(15, 25, 300, 200);
    child->showMinimized();
    ASSERT_TRUE(testsupport::waitUntil([&] { return child->isMinimized(); }));
    // Deleted while still minimised. The file must get the 300 by 200 from before, not the size of
    // the minimised title bar.
    delete child;
    EXPECT_EQ(readFile(ini), "[InputWin]\nTop=25\nLeft=15\nWidth=300\nHeight=200\n");
}

TEST_F(PosSize, MaximisedChildStoresItsMaximisedBounds)
{
    QMainWindow frame;
    auto *area = new QMdiArea;
    frame.setCentralWidget(area);
    frame.resize(700, 500);
    frame.show();
    auto *child = area->addSubWindow(new QLabel("text"));
    child->setObjectName("InputWin");
    auto *pos = new TPos_size(child);
    pos->Loaded();
    child->showMaximized();
    ASSERT_TRUE(testsupport::waitUntil([&] { return child->isMaximized(); }));
    // Read before the delete, since the child is gone by the time the file is checked. Unlike a
    // minimised child, a maximised one stores the bounds it has at that moment.
    const QRect maximised = child->geometry();
    delete child;
    EXPECT_EQ(IniFile(ini).readInteger("InputWin", "Width", 0), maximised.width());
    EXPECT_EQ(IniFile(ini).readInteger("InputWin", "Height", 0), maximised.height());
    EXPECT_EQ(maximised.size(), area->viewport()->size());
}

TEST_F(PosSize, UnwritableFileShowsOneBoxAndDestructionGoesOn)
{
    writeFile(ini, "[DEFAULT]\nFONT SIZE=8\n");
    ::chmod(QFile::encodeName(ini).constData(), 0444);
    {
        auto w = mainWindow();
    }
    // One box for the whole save, not one for each of the four values, and the error must not
    // escape from the window's destruction.
    EXPECT_EQ(boxes.texts("error"), QStringList{"Unable to write to " + ini + "."});
    EXPECT_EQ(readFile(ini), "[DEFAULT]\nFONT SIZE=8\n");
}

TEST_F(PosSize, SectionNameRule)
{
    QMainWindow named;
    named.setObjectName("Ruduvov1");
    named.setWindowTitle("Caption");
    QMainWindow captioned;
    captioned.setWindowTitle("Caption");
    QTextEdit classNamed; // "QTextEdit" loses everything up to its first "T"
    // The class name has no capital T, so nothing is cut off and it serves as a whole.
    QWidget noT;
    struct {
        QWidget *w;
        const char *controlName;
        const char *section;
    } cases[] = {
        {&named, "KesComm", "KesComm"}, {&named, "", "Ruduvov1"}, {&captioned, "", "Caption"},
        {&classNamed, "", "extEdit"},   {&noT, "", "QWidget"},
    };
    for (const auto &c : cases) {
        // Built anew for each case because a component keeps the first section name it works out.
        TPos_size pos(c.w);
        pos.ControlName = c.controlName;
        EXPECT_EQ(pos.GetSectionName(), c.section);
        // Fixed at first use, whatever the window is called afterwards.
        const QString before = c.w->objectName();
        c.w->setObjectName("Renamed");
        EXPECT_EQ(pos.GetSectionName(), c.section);
        // Puts the old name back, since the first window is used by two cases and the second
        // expects "Ruduvov1".
        c.w->setObjectName(before);
    }
}

TEST(WindowNames, SmallestFreeNumberIgnoringCase)
{
    // The plain name counts as the first choice, and gaps are filled: with InputWin and INPUTWIN_2
    // taken, the answer is InputWin_1.
    struct {
        QStringList taken;
        const char *name;
    } cases[] = {
        {{}, "InputWin"},
        {{"Ruduvov1"}, "InputWin"},
        {{"inputwin"}, "InputWin_1"},
        {{"InputWin", "InputWin_1"}, "InputWin_2"},
        {{"InputWin", "INPUTWIN_2"}, "InputWin_1"},
        {{"InputWin_1"}, "InputWin"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(uniqueWindowName("InputWin", c.taken), c.name) << c.taken.join(',').toStdString();
}

TEST(WindowNames, CountsWindowsAndChildWindowsButNotControls)
{
    QMainWindow frame;
    frame.setObjectName("MainForm");
    auto *area = new QMdiArea;
    area->setObjectName("InputWin"); // a control: does not take the name
    frame.setCentralWidget(area);
    // addSubWindow() wraps the label in a child window, and it is this wrapper whose name counts
    // as taken.
    auto *monitor = area->addSubWindow(new QLabel);
    monitor->setObjectName("Ruduvov1");
    EXPECT_EQ(uniqueWindowName("Ruduvov1"), "Ruduvov1_1");
    EXPECT_EQ(uniqueWindowName("InputWin"), "InputWin");
    // MainForm blocks the name despite the different case, and the answer keeps the spelling that
    // was asked for.
    EXPECT_EQ(uniqueWindowName("mainform"), "mainform_1");
}

} // namespace
