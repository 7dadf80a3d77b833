/*
 * Drives the program's main window and its child windows, and checks what is visible, what is
 * stored and what goes away at the end. Most tests start the program through the fixture, act on
 * widgets looked up by object name, then compare live state, the recorded dialogs or the settings
 * file. Two tests build an Application themselves instead, one for a fresh folder per case and one
 * to run the message loop. Tests that check written settings read the file only after shutDown or
 * SaveDefaults, because those calls write it. The tiling arithmetic is also tested alone, without
 * a window.
 */
#include "editor/editor_window.h"
#include "monitor/monitor_window.h"
#include "os/ini_file.h"
#include "settings/startup_paths.h"
#include "settings/window_placement.h"
#include "shell/setup_window.h"
#include "shell/window_arrangement.h"
#include "support/main_window_fixture.h"
#include "support/named.h"
#include "support/wait.h"
#include "ui/text_size_target.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTimer>
#include <QToolBar>
#include <gtest/gtest.h>

#include <sys/stat.h>

using testsupport::named;

using testsupport::MainWindowFixture;

namespace
{

// A child window with a text area that follows Font Size, standing in for
// editor and monitor windows.
class TextChild : public QMdiSubWindow, public TextSizeTarget
{
public:
    // Records only the last size received, so a test sees the final value and not how often it was
    // called.
    void SetTextSize(int points) override { size = points; }
    // -1 is no usable text size: a test that finds it knows SetTextSize never arrived.
    int size = -1;
};

// Puts a child into the MDI area and shows it. The area becomes the child's parent, so callers
// pass a fresh object and don't delete it unless the test is about that. The name matters beyond
// lookup: a placement stored for the window uses it as its section name, as ShutDownOrder shows.
QMdiSubWindow *addChild(MainWindow *form, QMdiSubWindow *child, const QString &name)
{
    child->setObjectName(name);
    child->setWidget(new QLabel(name));
    named<QMdiArea>(form, "ClientArea")->addSubWindow(child);
    child->show();
    return child;
}

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class MainWindowTest : public MainWindowFixture
{
};

// Compares the window with tables of names, captions, hints and sizes. A changed caption or a
// moved entry is meant to fail here, so such a change goes together with its table row.
TEST_F(MainWindowTest, DesignCaptionsNamesAndHints)
{
    start();
    MainWindow *form = mainForm();
    EXPECT_EQ(form->windowTitle(), "kescomm");
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), "kescomm");

    struct {
        const char *name, *text, *hint;
    } entries[] = {
        {"FileNewItem", "&New", "Create a new file"},
        {"FileOpenItem", "&Open...", "Open an existing file"},
        {"FileSaveItem", "&Save", "Save current file"},
        {"FileSaveAsItem", "Save &As...", "Save current file under a new name"},
        {"FilePrintItem", "&Print", "Print current file"},
        {"FilePrintSetupItem", "P&rint Setup...", "Change printer setup"},
        {"FileExitItem", "E&xit", "Exit this application"},
        {"RS232port1", "&RS232 port", ""},
        {"WindowTileItem", "&Tile", "Tile all windows"},
        {"WindowCascadeItem", "&Cascade", "Cascade all windows"},
        {"WindowArrangeItem", "&Arrange All", "Arrange minimized windows"},
        {"CloseAll2", "&Close All", ""},
        {"HelpContentsItem", "&Contents", "Display the help contents screen"},
        {"HelpSearchItem", "&Search for Help On...", "Search help file for a topic"},
        {"HelpHowToUseItem", "&How to Use Help", "Help on using the help system"},
        {"HelpAboutItem", "&About...", "Show program information"},
    };
    for (const auto &e : entries) {
        auto *action = find<QAction>(e.name);
        // Stops the test at a missing entry, since the next lines dereference the pointer.
        ASSERT_NE(action, nullptr) << e.name;
        EXPECT_EQ(action->text(), e.text);
        EXPECT_EQ(action->statusTip(), e.hint);
    }

    // The menus in order, and the order of the File menu with its separators.
    QStringList menus;
    for (QAction *a : form->menuBar()->actions())
        menus << a->text();
    EXPECT_EQ(menus, (QStringList{"&File", "&Edit", "&Setup", "&Window", "&Help"}));
    QStringList file;
    // Separators have no text worth comparing, so they are listed by object name: "N1" and "N4" in
    // the expected list are the two separators.
    for (QAction *a : named<QMenu>(form, "FileMenu")->actions())
        file << (a->isSeparator() ? a->objectName() : a->text());
    EXPECT_EQ(file, (QStringList{"&New", "&Open...", "&Reopen", "&Save", "Save &As...", "N1",
                                 "&Print", "P&rint Setup...", "N4", "E&xit"}));
    EXPECT_EQ(named<QMenu>(form, "Reopen1")->objectName(), "Reopen1");
    // The design's four and Compare.
    EXPECT_EQ(named<QMenu>(form, "WindowMenu")->actions().size(), 5);

    // Font Size: check marks, not radio marks.
    QStringList sizes;
    for (QAction *a : named<QMenu>(form, "FontSize1")->actions()) {
        sizes << a->objectName() + "=" + a->text();
        EXPECT_TRUE(a->isCheckable());
        // An exclusive action group would make Qt draw radio marks. Without a group nothing
        // unchecks the other sizes automatically, so the window has to do that itself;
        // ChoosingAFontSizeChecksOnlyItAndResizesEveryTextChild checks that it does.
        EXPECT_EQ(a->actionGroup(), nullptr);
    }
    EXPECT_EQ(sizes, (QStringList{"N81=8", "N101=10", "N121=12", "N161=16"}));

    struct {
        const char *name, *caption, *tooltip;
    } buttons[] = {
        {"SendButt", "Send --->", "Send data from current editor"},
        {"SendOne", "Line by line --->", "Send one line of data at a time"},
        {"ReceiveButt", "Receive <---", "Receive data into current Receive editor"},
        {"StopButt", "Stop", "Stop sending or receiveing data"},
        {"ConfigureButt", "RS Configure", "Configure RS232 parameters"},
    };
    // Starts below zero so that a first button at x = 0 still counts as further right.
    int lastX = -1;
    for (const auto &b : buttons) {
        auto *button = find<QPushButton>(b.name);
        ASSERT_NE(button, nullptr) << b.name;
        EXPECT_EQ(button->parent(), named<QToolBar>(form, "KesComm"));
        EXPECT_EQ(button->text(), b.caption);
        EXPECT_EQ(button->toolTip(), b.tooltip);
        EXPECT_EQ(button->height(), 30);
        EXPECT_GE(button->width(), 80);
        EXPECT_FALSE(button->isFlat());
        EXPECT_GT(button->x(), lastX); // left to right in the design's order
        lastX = button->x();
    }
    EXPECT_EQ(named<QToolBar>(form, "KesComm")->windowTitle(), "KesComm RS232 functions");
    EXPECT_EQ(named<QToolBar>(form, "KesComm")->allowedAreas(),
              Qt::TopToolBarArea | Qt::BottomToolBarArea);
    EXPECT_TRUE(named<QToolBar>(form, "KesComm")->isFloatable());
    EXPECT_EQ(form->toolBarArea(named<QToolBar>(form, "KesComm")), Qt::TopToolBarArea);
    EXPECT_EQ(form->createPopupMenu(), nullptr); // nothing offers to hide it

    struct {
        const char *name, *text;
    } panel[] = {{"Label1", "Sending:"},   {"Sent", "0"},     {"Label2", "of"}, {"SentOf", "0"},
                 {"Label3", "Receiving:"}, {"Received", "0"}, {"Sending", ""}};
    for (const auto &p : panel) {
        auto *label = find<QLabel>(p.name);
        ASSERT_NE(label, nullptr) << p.name;
        EXPECT_EQ(label->text(), p.text) << p.name;
    }
    EXPECT_EQ(named<QStatusBar>(form, "StatusPanel")->height(), 47);
    EXPECT_EQ(named<QLabel>(form, "Sent")->size(), QSize(80, 21));
    EXPECT_EQ(named<QLabel>(form, "Sent")->font().pointSize(), 10);
    EXPECT_EQ(named<QLabel>(form, "Sending")->height(), 21);

    // The setup tool window is there but hidden, and is not modal.
    ASSERT_NE(named<SetupWindow>(form, "CommsSetup"), nullptr);
    EXPECT_EQ(named<SetupWindow>(form, "CommsSetup")->windowTitle(), "First Comms Setup");
    EXPECT_FALSE(named<SetupWindow>(form, "CommsSetup")->isVisible());
    EXPECT_EQ(named<SetupWindow>(form, "CommsSetup")->size(), QSize(421, 288));
}

// Starts without a settings file prepared by the test and checks which sections and keys one plain
// run leaves behind, in file order.
TEST_F(MainWindowTest, FirstStartWritesDefaultsAndPlacement)
{
    start();
    // Taken before shutDown, because the window no longer exists when the stored numbers are
    // compared.
    const QRect bounds = mainForm()->geometry();
    shutDown();
    IniFile ini(settingsFile());
    // The monitor windows go last before the main window (FormDestroy's
    // final step), each writing its placement.
    EXPECT_EQ(ini.readSections(),
              (QStringList{"COMSETTINGS", "DEFAULT", "Ruduvov1", "Ruduvov1_1", "KesComm"}));
    EXPECT_EQ(ini.readSection("DEFAULT"),
              (QStringList{"FILEDIRECTORY", "FONT SIZE", "LineNumbers", "GCodeColours"}));
    // The fallback differs from the expected value here and in the next three checks, so a key
    // that was never written fails instead of passing as its default.
    EXPECT_EQ(ini.readInteger("DEFAULT", "LineNumbers", 0), 1);
    EXPECT_EQ(ini.readInteger("DEFAULT", "GCodeColours", 0), 1);
    // The stored value is an empty string; the fallback "x" tells that apart from a missing key.
    EXPECT_EQ(ini.readString("DEFAULT", "FILEDIRECTORY", "x"), "");
    EXPECT_EQ(ini.readInteger("DEFAULT", "FONT SIZE", 0), 8);
    EXPECT_EQ(ini.readInteger("KesComm", "Left", 0), bounds.left());
    EXPECT_EQ(ini.readInteger("KesComm", "Width", 0), bounds.width());
    EXPECT_TRUE(dialogs.shown.empty());
}

// Each row gives file content and what the window makes of it. Section and key names match in
// either case, as "[default]" and "font size" show. A size outside the menu, such as 9, is kept
// but leaves every entry unchecked, while text that is no number gives 8 and 10, as an empty or
// garbled file does.
TEST_F(MainWindowTest, StoredDefaultsAreReadAndFontSizeKept)
{
    struct {
        const char *file;
        int fontSize, historySize;
        const char *checked; // the one checked entry, or ""
    } cases[] = {
        {"", 8, 10, "N81"},
        {"[default]\nfont size=12\nHISTORY SIZE=25\n", 12, 25, "N121"},
        {"[DEFAULT]\nFONT SIZE=9\n", 9, 10, ""},
        {"[DEFAULT]\nFONT SIZE=big\nHISTORY SIZE=many\n", 8, 10, "N81"},
        {"\x01\x02garbage\n[[[\n=\n", 8, 10, "N81"},
    };
    for (const auto &c : cases) {
        // Declared before the Application, so it is destroyed after it: the folder still exists
        // while the program shuts down at the end of each pass.
        testsupport::ScopedTempDir own; // each case a fresh folder and file
        testsupport::writeFile(QDir(own.path()).canonicalPath() + "/kescomm.ini", c.file);
        Application program("kescomm");
        MainWindow *form = program.mainForm();
        EXPECT_EQ(form->editorFontSize(), c.fontSize) << c.file;
        EXPECT_EQ(form->historySize(), c.historySize) << c.file;
        for (QAction *a : named<QMenu>(form, "FontSize1")->actions())
            EXPECT_EQ(a->isChecked(), a->objectName() == c.checked)
                << c.file << a->objectName().toStdString();
        // Saves directly instead of ending the program, so the file can be checked while the
        // window is still alive.
        form->SaveDefaults();
        const IniFile ini(GetIniFileName());
        EXPECT_EQ(ini.readInteger("DEFAULT", "FONT SIZE", 0), c.fontSize);
        // "HISTORY SIZE" is only ever there when added by hand.
        EXPECT_EQ(ini.valueExists("DEFAULT", "HISTORY SIZE"),
                  QByteArray(c.file).toUpper().contains("HISTORY SIZE"))
            << c.file;
    }
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(MainWindowTest, OpenFolderIsStoredWithItsSeparator)
{
    writeSettings("[DEFAULT]\nFILEDIRECTORY=/jobs/mill/\n");
    start();
    EXPECT_EQ(mainForm()->documents().OpenDialog.initialDir, "/jobs/mill/");
    // Stands in for a file picked in the dialog. Saving keeps only the folder part with its
    // trailing slash, so "/parts/lathe/O1234.fnl" is stored as "/parts/lathe/".
    mainForm()->documents().OpenDialog.fileName = "/parts/lathe/O1234.fnl";
    mainForm()->SaveDefaults();
    EXPECT_EQ(IniFile(settingsFile()).readString("DEFAULT", "FILEDIRECTORY", ""), "/parts/lathe/");
}

TEST_F(MainWindowTest, StoredOpenFolderSurvivesARunThatChoseNoFile)
{
    // Closing at once, and a File > Open that was cancelled, both leave the
    // folder that was stored; only a chosen file moves it.
    for (const bool cancelledOpen : {false, true}) {
        // Written again for each pass, so the second run doesn't depend on what the first one
        // saved.
        writeSettings("[DEFAULT]\nFILEDIRECTORY=/jobs/mill/\n");
        start();
        if (cancelledOpen)
            mainForm()->FileOpen();
        shutDown();
        EXPECT_EQ(IniFile(settingsFile()).readString("DEFAULT", "FILEDIRECTORY", ""), "/jobs/mill/")
            << cancelledOpen;
    }
}

TEST_F(MainWindowTest, ChoosingAFontSizeChecksOnlyItAndResizesEveryTextChild)
{
    start();
    MainWindow *form = mainForm();
    // The cast back is valid because addChild returns the very pointer it was given.
    auto *first = static_cast<TextChild *>(addChild(form, new TextChild, "InputWin"));
    auto *second = static_cast<TextChild *>(addChild(form, new TextChild, "Ruduvov1"));
    addChild(form, new QMdiSubWindow, "Plain"); // no text area of that kind: left alone

    named<QAction>(form, "N121")->trigger();
    EXPECT_EQ(form->editorFontSize(), 12);
    // Both children began at -1, so 12 proves that the choice reached each of them.
    EXPECT_EQ(first->size, 12);
    EXPECT_EQ(second->size, 12);
    for (QAction *a : named<QMenu>(form, "FontSize1")->actions())
        EXPECT_EQ(a->isChecked(), a == named<QAction>(form, "N121"))
            << a->objectName().toStdString();

    // Choosing the checked entry again keeps it checked (a plain toggle would
    // have cleared it).
    named<QAction>(form, "N121")->trigger();
    EXPECT_TRUE(named<QAction>(form, "N121")->isChecked());

    // A second, different choice before the end shows that the last size is the one stored, not
    // the 12 chosen earlier.
    named<QAction>(form, "N161")->trigger();
    shutDown();
    EXPECT_EQ(IniFile(settingsFile()).readInteger("DEFAULT", "FONT SIZE", 0), 16);
}

TEST_F(MainWindowTest, UnwritableSettingsFileGivesOneBoxAndACleanEnd)
{
    writeSettings("[DEFAULT]\nFONT SIZE=10\n");
    start();
    addChild(mainForm(), new QMdiSubWindow, "InputWin");
    application()->AdoptEditor(
        named<QMdiArea>(mainForm(), "ClientArea")->subWindowList().constFirst());
    new WindowPlacement(named<QMdiArea>(mainForm(), "ClientArea")->subWindowList().constFirst());
    // Made read-only only after the start, so the program loads normally and the failures come
    // from the writes at the end.
    ASSERT_EQ(::chmod(QFile::encodeName(settingsFile()).constData(), 0444), 0);
    shutDown();
    // Several parts write settings during shutdown, as the sections in ShutDownOrder show, yet the
    // list must hold exactly one message.
    EXPECT_EQ(dialogs.texts("error"), QStringList{"Unable to write to " + settingsFile() + "."});
    // The content must be unchanged byte for byte, so a failed write may not truncate the file or
    // leave half of it.
    EXPECT_EQ(settings(), "[DEFAULT]\nFONT SIZE=10\n");
}

// Editor windows go first, newest first; then the main window, whose
// FormDestroy still has the settings module; then the module.
TEST_F(MainWindowTest, ShutDownOrder)
{
    start();
    QStringList destroyed;
    // The name is captured by value because the parameter is gone when the signal fires; the list
    // is captured by reference and must outlive the recorded objects. It does, as shutDown
    // destroys them all before the test returns.
    auto record = [&](QObject *o, const QString &name) {
        QObject::connect(o, &QObject::destroyed, [&destroyed, name] { destroyed << name; });
    };
    for (const char *name : {"InputWin", "InputWin_1"}) {
        QMdiSubWindow *editor = addChild(mainForm(), new QMdiSubWindow, name);
        // Gives the editor a section of its own in the settings file, which makes the order
        // visible there as well as in the signals.
        new WindowPlacement(editor);
        application()->AdoptEditor(editor);
        record(editor, name);
    }
    // One editor closed (and gone) before the end drops out.
    QMdiSubWindow *closed = addChild(mainForm(), new QMdiSubWindow, "InputWin_2");
    // Adopted like the others and then deleted directly. The application has to drop it from its
    // list by itself, or shutdown would work on a dangling pointer.
    application()->AdoptEditor(closed);
    delete closed;
    // Three were adopted and one was deleted, so two remain.
    EXPECT_EQ(application()->editors().size(), 2);

    record(mainForm(), "MainForm");
    // "MainForm" and "NetUtil" are labels for the expected list, chosen here; they need not be
    // object names.
    record(application()->startupPaths(), "NetUtil");
    shutDown();

    // Adopted as InputWin, then InputWin_1, and destroyed the other way round.
    EXPECT_EQ(destroyed, (QStringList{"InputWin_1", "InputWin", "MainForm", "NetUtil"}));
    // The settings file shows the same order: the editors' placements, then
    // FormDestroy's "COMSETTINGS" and "DEFAULT" and the monitor windows'
    // placements, then the main window's own placement.
    EXPECT_EQ(IniFile(settingsFile()).readSections(),
              (QStringList{"InputWin_1", "InputWin", "COMSETTINGS", "DEFAULT", "Ruduvov1",
                           "Ruduvov1_1", "KesComm"}));
    EXPECT_TRUE(dialogs.shown.empty());
}

// A child window that would ask about unsaved text if it were asked to close.
class AskingChild : public QMdiSubWindow
{
public:
    // The counter belongs to the test, so it can still be read after the window has been
    // destroyed.
    explicit AskingChild(int &asked) : asked_(asked) {}

protected:
    void closeEvent(QCloseEvent *event) override
    {
        // Counts the request and refuses it. A shutdown that went through close() would therefore
        // show up twice: in the count, and in a window that stayed open.
        ++asked_;
        event->ignore();
    }

private:
    int &asked_;
};

// The child refuses every close request, so it can only disappear by being deleted. The test wants
// both: no request made, and the window gone.
TEST_F(MainWindowTest, ClosingAsksNoChildWindow)
{
    start();
    int asked = 0;
    auto *editor = addChild(mainForm(), new AskingChild(asked), "InputWin");
    application()->AdoptEditor(editor);
    bool gone = false;
    QObject::connect(editor, &QObject::destroyed, [&] { gone = true; });
    shutDown();
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(gone);
}

TEST_F(MainWindowTest, ClosingTheWindowEndsTheMessageLoop)
{
    Application::SetTitle();
    Application program("kescomm");
    // A zero timer fires only once events are processed, so the close happens inside Run and not
    // before it. If closing didn't end the loop, Run would not return and the test would hang.
    QTimer::singleShot(0, program.mainForm(), [&] { program.mainForm()->close(); });
    EXPECT_EQ(program.Run(), 0);
    EXPECT_FALSE(program.mainForm()->isVisible());
}

// The maximised state itself is not restored: the second start shows a normal window that has the
// bounds the maximised one had.
TEST_F(MainWindowTest, MaximisedAtTheEndOpensNormalAtThoseBounds)
{
    start();
    mainForm()->showMaximized();
    ASSERT_TRUE(testsupport::waitUntil([&] { return mainForm()->isMaximized(); }));
    // The state flag can change before the geometry follows, so a second wait lets the width move
    // before the bounds are read.
    ASSERT_TRUE(testsupport::waitUntil([&] { return mainForm()->width() != 787; }));
    const QRect maximised = mainForm()->geometry();
    shutDown();
    // This run reads the placement that the shutDown just above wrote.
    start();
    EXPECT_FALSE(mainForm()->isMaximized());
    EXPECT_EQ(mainForm()->geometry(), maximised);
}

TEST_F(MainWindowTest, TileArrangesEveryChildWindowInColumns)
{
    start();
    MainWindow *form = mainForm();
    // The two monitor windows are there from the first show.
    for (const char *name : {"InputWin", "InputWin_1"})
        addChild(form, new QMdiSubWindow, name);
    // Created last, so in creation order it comes after the four windows to be tiled and the loop
    // over the first four leaves it out.
    auto *minimised = addChild(form, new QMdiSubWindow, "InputWin_2");
    minimised->showMinimized();
    const QRect iconBounds = minimised->geometry();

    named<QAction>(form, "WindowTileItem")->trigger();

    const QRect area = named<QMdiArea>(form, "ClientArea")->viewport()->rect();
    const QList<QMdiSubWindow *> windows =
        named<QMdiArea>(form, "ClientArea")->subWindowList(QMdiArea::CreationOrder);
    // Holds the left edge the next column must have. QRect::right() is the last pixel inside the
    // rectangle, hence the + 1 below.
    int x = 0;
    for (int i = 0; i < 4; ++i) {
        const QRect g = windows[i]->geometry();
        EXPECT_EQ(g.top(), 0) << i;
        EXPECT_EQ(g.height(), area.height()) << i;
        EXPECT_EQ(g.left(), x) << i;
        // The division drops the remainder, so a column may differ by a pixel: 802 pixels give 200
        // each, with two pixels left for the columns to take up.
        EXPECT_NEAR(g.width(), area.width() / 4, 1) << i;
        x = g.right() + 1;
    }
    // The last column must end exactly at the area's edge, so no remainder is left as a gap.
    EXPECT_EQ(x, area.width());
    EXPECT_EQ(minimised->geometry(), iconBounds); // icons are not tiled
}

// Calls the function with fixed rectangles, so the results don't depend on window or screen size.
// The last argument is the least column width: two windows in 800 pixels get 400 each, well above
// 160.
TEST(VerticalTiles, ColumnsUntilTooNarrowThenStacked)
{
    const QRect area(0, 0, 800, 600);
    const QList<QRect> two = verticalTiles(area, 2, 160);
    EXPECT_EQ(two, (QList<QRect>{{0, 0, 400, 600}, {400, 0, 400, 600}}));
    // Seven windows at 160 pixels at least: five columns, the last two hold two.
    const QList<QRect> seven = verticalTiles(area, 7, 160);
    ASSERT_EQ(seven.size(), 7);
    // 800 / 160 gives five columns for seven windows. Windows 0 to 2 fill a column each, 3 and 4
    // share the one at x = 480, and 5 and 6 share the one at x = 640, each at half of the 600
    // pixels.
    EXPECT_EQ(seven[0], QRect(0, 0, 160, 600));
    EXPECT_EQ(seven[3], QRect(480, 0, 160, 300));
    EXPECT_EQ(seven[4], QRect(480, 300, 160, 300));
    EXPECT_EQ(seven[6], QRect(640, 300, 160, 300));
    // With no windows there are no columns to work out, and the result is an empty list.
    EXPECT_TRUE(verticalTiles(area, 0, 160).isEmpty());
}

TEST_F(MainWindowTest, ArrangeLinesUpMinimisedWindowsAlongTheBottom)
{
    start();
    MainWindow *form = mainForm();
    QList<QMdiSubWindow *> icons;
    for (const char *name : {"InputWin", "InputWin_1", "InputWin_2"}) {
        QMdiSubWindow *w = addChild(form, new QMdiSubWindow, name);
        w->showMinimized();
        // Without this move the icons might already lie where they are expected, and the test
        // would pass even if the command did nothing.
        w->move(100, 50); // the user dragged the icon away
        icons << w;
    }
    QMdiSubWindow *normal = addChild(form, new QMdiSubWindow, "Ruduvov1");
    normal->setGeometry(30, 40, 200, 150);

    named<QAction>(form, "WindowArrangeItem")->trigger();

    // QRect::bottom() is the last row inside the rectangle, for the area and the icons alike, so
    // the two compare directly without an offset.
    const int bottom = named<QMdiArea>(form, "ClientArea")->viewport()->rect().bottom();
    int x = 0;
    for (QMdiSubWindow *w : icons) {
        EXPECT_EQ(w->geometry().bottom(), bottom);
        EXPECT_EQ(w->x(), x);
        // Each icon starts where the previous one ends: they stand side by side in creation order,
        // with no gap.
        x += w->width();
    }
    EXPECT_EQ(normal->geometry(), QRect(30, 40, 200, 150));
}

// Contents and About do show something (test_main_window_edit.cpp); with
// no help system to ask, Search and How to Use do not.
TEST_F(MainWindowTest, HelpSearchHowToUseAndHintsShowNothing)
{
    start();
    MainWindow *form = mainForm();
    // The main window is already visible, so the test compares the visible windows before and
    // after instead of expecting none.
    QWidgetList visibleBefore;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->isVisible())
            visibleBefore << w;
    }
    for (QAction *a :
         {named<QAction>(form, "HelpSearchItem"), named<QAction>(form, "HelpHowToUseItem")})
        a->trigger();
    // The event Qt sends when the pointer rests on a menu entry with a status tip. By default a
    // QMainWindow shows it in its status bar, so the empty message checked below means the window
    // suppresses it.
    QStatusTipEvent hint(QStringLiteral("Create a new file"));
    QApplication::sendEvent(form, &hint);
    // Lets anything that was queued rather than shown at once appear before the second count.
    QCoreApplication::processEvents();

    QWidgetList visibleAfter;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->isVisible())
            visibleAfter << w;
    }
    EXPECT_EQ(visibleAfter, visibleBefore);
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_TRUE(named<QStatusBar>(form, "StatusPanel")->currentMessage().isEmpty());
    EXPECT_EQ(named<QMdiArea>(form, "ClientArea")->subWindowList().size(),
              2); // the monitor windows alone
}

} // namespace

// Compares icons pixel by pixel with the picture in the source tree, whose folder comes from an
// environment variable set for the tests.
TEST_F(MainWindowTest, EveryWindowShowsTheProgramIcon)
{
    start();
    MainWindow *form = mainForm();
    // Opens an editor so that ActiveEditor has a window to return below.
    form->FileNew();
    const QImage expected =
        QImage(qEnvironmentVariable("KESCOMM_TEST_SOURCE_DIR") + "/desktop/icons/kescomm-32.png")
            .convertToFormat(QImage::Format_ARGB32);
    // Catches an unset variable or a missing picture here, instead of as a mismatch on every
    // window.
    ASSERT_FALSE(expected.isNull());

    // Never shown; it only has to exist as a child of the main window. Being local, it is
    // destroyed before the main window is.
    QMessageBox box(QMessageBox::Critical, "t", "m", QMessageBox::Ok, form);
    QList<QWidget *> windows{form, form->documents().ActiveEditor(),
                             named<SetupWindow>(form, "CommsSetup"), &box};
    for (MonitorWindow *monitor : form->findChildren<MonitorWindow *>())
        windows << monitor;
    // Main window, editor, setup window and message box make four, and the two monitor windows
    // make six. A different count means that some window would go unchecked.
    ASSERT_EQ(windows.size(), 6);
    for (QWidget *w : windows) {
        ASSERT_NE(w, nullptr);
        // Converted to the same format as the expected picture, because QImage treats images of
        // different formats as unequal even when they look the same.
        const QImage shown =
            w->windowIcon().pixmap(32).toImage().convertToFormat(QImage::Format_ARGB32);
        EXPECT_EQ(shown, expected) << w->objectName().toStdString();
    }
}
