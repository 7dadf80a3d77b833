/*
 * Checks that a WindowPlacement attached to a window restores its bounds from an ini section when
 * Loaded is called, and writes them back when the window is destroyed. The window tests run that
 * cycle: prepare the ini file, build the window, call Loaded, perhaps move or resize it, destroy
 * it and read the file again. The fixture supplies the directory, paths and scripted dialogs for
 * this. The table tests call reachablePlacement, which corrects a rectangle, and uniqueWindowName,
 * which picks a free name, without going through a file.
 */
#include "doubles/scripted_dialogs.h"
#include "os/ini_file.h"
#include "settings/startup_paths.h"
#include "settings/window_names.h"
#include "settings/window_placement.h"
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

class WindowPlacementTest : public testing::Test
{
protected:
    ScopedTempDir dir;
    StartupPaths util{"kescomm"};
    ScriptedDialogs boxes;
    // Members are built from top to bottom, so the file name is asked for after the directory, the
    // paths and the dialogs exist. Keep it last.
    QString ini = GetIniFileName();

    // A main window as its design builds it: named, at its design bounds,
    // with the placement component restoring before it is shown.
    std::unique_ptr<QMainWindow> mainWindow(const QString &controlName = "KesComm")
    {
        auto w = std::make_unique<QMainWindow>();
        w->setObjectName("MainForm");
        // These bounds are the fallback for values the file does not supply, so they have to be in
        // place before Loaded runs.
        w->setGeometry(123, 142, 787, 484);
        // The window is the parent and so owns the component. Destroying the window destroys both,
        // which is the moment the tests use to trigger saving.
        auto *pos = new WindowPlacement(w.get());
        // Set before Loaded, because the section name is settled the first time it is needed.
        pos->ControlName = controlName;
        pos->Loaded();
        return w;
    }
    static WindowPlacement *placement(QWidget *w)
    {
        // Looks the component up by its object name, which mainWindow does not set: the component
        // has to name itself "Pos_size1". The result is null if no child has that name.
        return w->findChild<WindowPlacement *>("Pos_size1");
    }
};

// With no file there is nothing to restore, so the geometry stays as designed. The exact text
// compared after destruction also pins the order of the four keys and that Top holds y and Left
// holds x.
TEST_F(WindowPlacementTest, MissingFileKeepsTheDesignBoundsAndDestructionSavesThem)
{
    auto w = mainWindow();
    EXPECT_EQ(w->geometry(), QRect(123, 142, 787, 484));
    w->setGeometry(10, 20, 500, 400);
    w.reset();
    EXPECT_EQ(readFile(ini), "[KesComm]\nTop=20\nLeft=10\nWidth=500\nHeight=400\n");
    EXPECT_TRUE(boxes.shown.empty());
}

// A stored position is replaced one axis at a time: a left one pixel beyond the screen's width
// becomes 0 while the top of 40 stays. A position exactly on the edge, or a negative one that
// leaves part of the window visible, is kept.
TEST_F(WindowPlacementTest, RestoresStoredBoundsAndClampsOnlyFarPositions)
{
    const QSize screen = QGuiApplication::primaryScreen()->virtualSize();
    struct {
        int top, left;
        QPoint expected;
    } cases[] = {
        {40, 30, {30, 40}},
        // Beyond the bottom: back to 0, and then down by the title bar that
        // a top of 0 would leave above the screen (-1: the bar's height).
        {screen.height() + 1, 30, {30, -1}},
        {screen.height(), 30, {30, screen.height()}}, // on the edge, bar on the screen: kept
        {40, screen.width() + 1, {0, 40}},
        {40, -50, {-50, 40}}, // partly off the screen: kept
    };
    for (const auto &c : cases) {
        // Each value is written through its own short-lived IniFile, so all four are set before
        // the window of this case is built.
        IniFile(ini).writeInteger("KesComm", "Top", c.top);
        IniFile(ini).writeInteger("KesComm", "Left", c.left);
        IniFile(ini).writeInteger("KesComm", "Width", 600);
        IniFile(ini).writeInteger("KesComm", "Height", 300);
        auto w = mainWindow();
        QPoint expected = c.expected;
        // The title bar's height depends on the platform and is known only once a window exists,
        // so the marker -1 is replaced here.
        if (expected.y() == -1)
            expected.setY(placement(w.get())->titleBarHeight());
        EXPECT_EQ(w->geometry(), QRect(expected, QSize(600, 300))) << c.top << "," << c.left;
    }
}

// Places nobody could reach are brought back so the whole title bar is on
// a screen; every place a user could have left a window is kept.
TEST(ReachablePlacement, KeepsReachablePlacesAndBringsBackTheRest)
{
    // The second area begins at x = 1024, directly right of the first, and is both wider and
    // taller. Its right edge is at 2304 and its bottom at 1024.
    const QList<QRect> one{QRect(0, 0, 1024, 700)};
    const QList<QRect> two{QRect(0, 0, 1024, 700), QRect(1024, 0, 1280, 1024)};
    // An oversized rectangle is first cut to the area, then moved inside. With 99 pixels left on
    // the right, x = 925 becomes 1024 - 600 = 424. At (5000, 5000) on two screens the result is
    // 2304 - 600 = 1704 and 1024 - 300 = 724. A bar above the window takes 20 rows from the area,
    // so a height of 900 becomes 700 - 20 = 680. With no areas the rectangle comes back unchanged.
    struct {
        const char *what;
        QList<QRect> areas;
        int offset; // -20: a window manager's bar above; 0: a child's own bar
        QRect stored, expected;
    } cases[] = {
        {"sensible", one, -20, {30, 40, 600, 300}, {30, 40, 600, 300}},
        {"maximised", one, -20, {0, 20, 1024, 680}, {0, 20, 1024, 680}},
        {"half off the left", one, -20, {-50, 40, 600, 300}, {-50, 40, 600, 300}},
        {"bar's last rows at the top", one, -20, {30, 5, 600, 300}, {30, 5, 600, 300}},
        {"on the second screen", two, -20, {1500, 600, 600, 300}, {1500, 600, 600, 300}},
        {"huge and above the top", one, -20, {-1994, -136, 32767, 171}, {0, 20, 1024, 171}},
        // The screen it covers most: the wider second one.
        {"huge and above, two screens", two, -20, {-1994, -136, 32767, 171}, {1024, 20, 1280, 171}},
        {"bar above the screen", one, -20, {100, 10 - 20 - 1, 600, 300}, {100, 20, 600, 300}},
        {"only 99 pixels on the right", one, -20, {1024 - 99, 40, 600, 300}, {424, 40, 600, 300}},
        {"below the second screen", two, -20, {1500, 1100, 600, 300}, {1500, 724, 600, 300}},
        {"taller than the screen", one, -20, {0, 20, 800, 900}, {0, 20, 800, 680}},
        {"nowhere near", two, -20, {5000, 5000, 600, 300}, {1704, 724, 600, 300}},
        {"child: huge", {QRect(0, 0, 780, 400)}, 0, {-1994, -136, 32767, 171}, {0, 0, 780, 171}},
        {"child: bar off the top",
         {QRect(0, 0, 780, 400)},
         0,
         {10, -30, 452, 321},
         {10, 0, 452, 321}},
        {"child: sensible", {QRect(0, 0, 780, 400)}, 0, {10, 30, 452, 321}, {10, 30, 452, 321}},
        {"no screens known", {}, -20, {-1994, -136, 32767, 171}, {-1994, -136, 32767, 171}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(reachablePlacement(c.stored, c.areas, c.offset, 20), c.expected) << c.what;
}

// The main window itself with the place that started this: its whole title
// bar, as far as it can be known before the window is shown, is on a screen.
TEST_F(WindowPlacementTest, UnreachableStoredPlaceBringsTheMainWindowBack)
{
    writeFile(ini, "[KesComm]\nTop=-136\nLeft=-1994\nWidth=32767\nHeight=171\n");
    auto w = mainWindow();
    // The expected place uses the available area, without panels or docks, while the clamping test
    // above measures against the whole virtual size.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const int bar = placement(w.get())->titleBarHeight();
    // A bar height of 0 would let the next check pass without proving that room was left for the
    // bar.
    EXPECT_GT(bar, 0);
    EXPECT_EQ(w->geometry(), QRect(area.left(), area.top() + bar, area.width(), 171));
}

// Each value falls back by itself: "high" and the empty Left give the current 142 and 123, while
// 0x190 and $C8 are read as hexadecimal 400 and 200. The lower-case section also shows that
// "KesComm" is found whatever its case.
TEST_F(WindowPlacementTest, GarbageValuesGiveTheCurrentBounds)
{
    writeFile(ini, "[kescomm]\nTop=high\nLeft=\nWidth=0x190\nHeight=$C8\n");
    auto w = mainWindow();
    EXPECT_EQ(w->geometry(), QRect(123, 142, 400, 200));
}

// The stored 999 by 999 must neither resize the window on loading nor be overwritten on saving, so
// the file keeps it while Top and Left change.
TEST_F(WindowPlacementTest, FixedSizeWindowStoresPositionOnly)
{
    writeFile(ini, "[Tool]\nTop=5\nLeft=6\nWidth=999\nHeight=999\n");
    {
        auto w = std::make_unique<QMainWindow>();
        w->setGeometry(50, 60, 421, 288);
        // The fixed size has to be set before Loaded, since it is what makes the component leave
        // width and height alone.
        w->setFixedSize(421, 288);
        auto *pos = new WindowPlacement(w.get());
        pos->ControlName = "Tool";
        pos->Loaded();
        EXPECT_EQ(w->geometry(), QRect(6, 5, 421, 288));
        w->move(70, 80);
    }
    EXPECT_EQ(readFile(ini), "[Tool]\nTop=80\nLeft=70\nWidth=999\nHeight=999\n");
}

// The destination is a file name beside the ini file. "bollocks" in lower case keeps the sections
// in the main file, but "Bollocks" is taken as an ordinary name, so the comparison heeds case.
TEST_F(WindowPlacementTest, DataDestinationTakesAllPlacementSections)
{
    struct {
        const char *destination;
        bool elsewhere;
    } cases[] = {{"placement.ini", true}, {"Bollocks", true}, {"bollocks", false}};
    for (const auto &c : cases) {
        const QString other = dir.filePath(c.destination);
        writeFile(ini, QByteArray("[Auto Save]\nData Destination=") + c.destination + "\n");
        // Removes what an earlier case may have left, so a section found later was written by this
        // one.
        QFile::remove(other);
        {
            // Building and at once destroying the window is the whole action: the destructor saves
            // the design bounds, hence the 787 checked below.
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

TEST_F(WindowPlacementTest, MaximisedWindowStoresMaximisedBoundsAndReopensNormal)
{
    QRect maximised;
    {
        auto w = mainWindow();
        w->showMaximized();
        // Maximising may take effect some time after the call, so the test waits until the width
        // leaves the design value before it records the bounds.
        ASSERT_TRUE(testsupport::waitUntil([&] { return w->geometry().width() != 787; }));
        maximised = w->geometry();
    }
    // The second window reads what the first one saved. The maximised state itself is not
    // restored, just the rectangle, so the window opens in its normal state at that size.
    auto again = mainWindow();
    again->show();
    EXPECT_FALSE(again->isMaximized());
    EXPECT_EQ(again->geometry(), maximised);
}

// A minimised child has the small geometry of its icon bar, which would be useless on the next
// start. The bounds set before minimising are expected instead.
TEST_F(WindowPlacementTest, MinimisedChildStoresItsBoundsFromBefore)
{
    QMainWindow frame;
    auto *area = new QMdiArea;
    frame.setCentralWidget(area);
    frame.resize(700, 500);
    frame.show();
    auto *child = new QMdiSubWindow;
    // ControlName stays unset here, so the object name becomes the section. It is given before
    // Loaded for that reason.
    child->setObjectName("InputWin");
    child->setWidget(new QLabel("text"));
    area->addSubWindow(child);
    auto *pos = new WindowPlacement(child);
    pos->Loaded();
    child->show();
    child->setGeometry(15, 25, 300, 200);
    child->showMinimized();
    ASSERT_TRUE(testsupport::waitUntil([&] { return child->isMinimized(); }));
    // Deleting the child while its frame still lives saves it on its own; Qt then takes it out of
    // its parent, so the frame does not delete it again.
    delete child;
    EXPECT_EQ(readFile(ini), "[InputWin]\nTop=25\nLeft=15\nWidth=300\nHeight=200\n");
}

// Unlike a minimised child, a maximised one stores the bounds it has at that moment, which fill
// the viewport of the area.
TEST_F(WindowPlacementTest, MaximisedChildStoresItsMaximisedBounds)
{
    QMainWindow frame;
    auto *area = new QMdiArea;
    frame.setCentralWidget(area);
    frame.resize(700, 500);
    frame.show();
    auto *child = area->addSubWindow(new QLabel("text"));
    child->setObjectName("InputWin");
    auto *pos = new WindowPlacement(child);
    pos->Loaded();
    child->showMaximized();
    ASSERT_TRUE(testsupport::waitUntil([&] { return child->isMaximized(); }));
    // Copied before the deletion, because the child's geometry cannot be asked for afterwards.
    const QRect maximised = child->geometry();
    delete child;
    EXPECT_EQ(IniFile(ini).readInteger("InputWin", "Width", 0), maximised.width());
    EXPECT_EQ(IniFile(ini).readInteger("InputWin", "Height", 0), maximised.height());
    EXPECT_EQ(maximised.size(), area->viewport()->size());
}

// Four values are due for saving, yet one message is expected rather than four, and the file must
// keep its old content to the byte.
TEST_F(WindowPlacementTest, UnwritableFileShowsOneBoxAndDestructionGoesOn)
{
    writeFile(ini, "[DEFAULT]\nFONT SIZE=8\n");
    ::chmod(QFile::encodeName(ini).constData(), 0444);
    {
        auto w = mainWindow();
    }
    EXPECT_EQ(boxes.texts("error"), QStringList{"Unable to write to " + ini + "."});
    EXPECT_EQ(readFile(ini), "[DEFAULT]\nFONT SIZE=8\n");
}

// The order of choice is ControlName, object name, window title, class name. A class name is cut
// after its first "T", so "QTextEdit" gives "extEdit", while "QWidget" has none and stays whole.
TEST_F(WindowPlacementTest, SectionNameRule)
{
    QMainWindow named;
    named.setObjectName("Ruduvov1");
    named.setWindowTitle("Caption");
    QMainWindow captioned;
    captioned.setWindowTitle("Caption");
    QTextEdit classNamed; // "QTextEdit" loses everything up to its first "T"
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
        // Lives on the stack for one round and goes before its window does, so the window never
        // deletes it as a child.
        WindowPlacement pos(c.w);
        pos.ControlName = c.controlName;
        EXPECT_EQ(pos.GetSectionName(), c.section);
        // Fixed at first use, whatever the window is called afterwards.
        const QString before = c.w->objectName();
        c.w->setObjectName("Renamed");
        EXPECT_EQ(pos.GetSectionName(), c.section);
        c.w->setObjectName(before);
    }
}

// The plain name is preferred even when "InputWin_1" is taken, and a gap is filled first: with the
// plain name and number 2 in use, 1 is the answer.
TEST(WindowNames, SmallestFreeNumberIgnoringCase)
{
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

// Without a list, the names in use come from the existing windows. The result keeps the spelling
// asked for, so "mainform" collides with "MainForm" and becomes "mainform_1".
TEST(WindowNames, CountsWindowsAndChildWindowsButNotControls)
{
    QMainWindow frame;
    frame.setObjectName("MainForm");
    auto *area = new QMdiArea;
    area->setObjectName("InputWin"); // a control: does not take the name
    frame.setCentralWidget(area);
    auto *monitor = area->addSubWindow(new QLabel);
    monitor->setObjectName("Ruduvov1");
    EXPECT_EQ(uniqueWindowName("Ruduvov1"), "Ruduvov1_1");
    EXPECT_EQ(uniqueWindowName("InputWin"), "InputWin");
    EXPECT_EQ(uniqueWindowName("mainform"), "mainform_1");
}

} // namespace
