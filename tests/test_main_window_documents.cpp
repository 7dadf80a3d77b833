// The document commands through the real main window: New's numbering,
// Open, Save, Save As, Print, the editors' own Open, the Reopen submenu with
// its settings section across a restart, and Close All.
#include "editor/editor_window.h"
#include "editor/program_editor.h"
#include "monitor/monitor_window.h"
#include "os/ini_file.h"
#include "shell/recent_files.h"
#include "shell/recovery_files.h"
#include "support/main_window_fixture.h"
#include "support/named.h"
#include "support/qt_printers.h"
#include "support/wait.h"

#include <QAction>
#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using testsupport::named;

using namespace testsupport;

namespace
{

// A child window that, like a monitor window, refuses to close.
class StayingChild : public QMdiSubWindow
{
protected:
    void closeEvent(QCloseEvent *event) override { event->ignore(); }
};

class Documents : public MainWindowFixture
{
protected:
    // A closed editor is deleted when control returns to the event loop;
    // a test has no loop of its own to return to.
    static void destroyClosedWindows()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QList<QMdiSubWindow *> children() const
    {
        return named<QMdiArea>(mainForm(), "ClientArea")->subWindowList();
    }

    QList<EditorWindow *> editors() const
    {
        QList<EditorWindow *> out;
        for (QMdiSubWindow *w : children())
            if (auto *e = qobject_cast<EditorWindow *>(w))
                out << e;
        return out;
    }

    QStringList reopenEntries() const
    {
        QStringList out;
        for (QAction *a : named<QMenu>(mainForm(), "Reopen1")->actions())
            out << RecentFileList::FileNameOf(a);
        return out;
    }

    // A program file in a "parts" folder of the test's own folder.
    QString program(const QString &name, const QByteArray &bytes = "N10 G00\r\nN20 G01\r\n")
    {
        QDir(dir.path()).mkpath("parts");
        const QString path = QDir(dir.path()).canonicalPath() + "/parts/" + name;
        writeFile(path, bytes);
        return path;
    }

    QString settingValue(const QString &section, const QString &key)
    {
        return IniFile(settingsFile()).readString(section, key, "<missing>");
    }

    // A new editor whose text the user changed (typed after a load).
    EditorWindow *changedEditor(const QString &name)
    {
        EditorWindow *w = mainForm()->documents().CreateMDIChild(program(name));
        w->Editor->SendScintilla(QsciScintillaBase::SCI_APPENDTEXT, 4UL, "N99\r");
        return w;
    }
};

// Opens of names that must be refused at once: a FIFO would block open()
// until a writer comes and read() until it writes. Should the open block
// anyway, the watchdog opens the FIFO's other end after the deadline, so
// the test fails instead of hanging.
class FifoWatchdog
{
public:
    FifoWatchdog(const QString &fifo, std::chrono::seconds deadline)
        : path_(QFile::encodeName(fifo)), thread_([this, deadline] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (cv_.wait_for(lock, deadline, [this] { return done_; }))
                  return;
              fired_ = true;
              const int fd = ::open(path_.constData(), O_WRONLY | O_NONBLOCK);
              if (fd >= 0)
                  ::close(fd); // the blocked reader gets its end of file
          })
    {
    }
    ~FifoWatchdog() { finish(); }
    // True when the open had to be set free.
    bool finish()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable())
            thread_.join();
        return fired_;
    }

private:
    QByteArray path_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::atomic<bool> fired_{false};
    std::thread thread_;
};

struct RefusedCase {
    const char *what;
    // Makes the name in `folder`; returns it (empty: skip this case here).
    std::function<QString(const QString &folder)> make;
    const char *reason; // what the detail says after "<name>: "
};
void PrintTo(const RefusedCase &c, std::ostream *os)
{
    *os << c.what;
}

const RefusedCase refusedCases[] = {
    {"fifo",
     [](const QString &folder) {
         const QString name = folder + "/pipe.fnc";
         return ::mkfifo(QFile::encodeName(name).constData(), 0644) == 0 ? name : QString();
     },
     "is a named pipe (FIFO), not a file"},
    {"folder",
     [](const QString &folder) {
         QDir(folder).mkdir("dir.fnc");
         return folder + "/dir.fnc";
     },
     "is a folder, not a file"},
    {"socket",
     [](const QString &folder) {
         const QString name = folder + "/sock.fnc";
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         const QByteArray path = QFile::encodeName(name);
         if (fd < 0 || size_t(path.size()) >= sizeof addr.sun_path)
             return QString();
         std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
         const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
         ::close(fd); // the name stays in the folder
         return bound ? name : QString();
     },
     "is a socket, not a file"},
    {"device", [](const QString &) { return QString("/dev/zero"); }, "is a device, not a file"},
    {"no_read_permission",
     [](const QString &folder) {
         // Root reads whatever the mode says: nothing to check then.
         if (::geteuid() == 0)
             return QString();
         const QString name = folder + "/locked.fnc";
         writeFile(name, "N1\r\n");
         QFile::setPermissions(name, QFile::WriteOwner);
         return name;
     },
     "Permission denied"},
    {"three_gigabytes",
     [](const QString &folder) {
         // Sparse: no disk space taken.
         const QString name = folder + "/huge.fnc";
         QFile f(name);
         if (!f.open(QIODevice::WriteOnly) || !f.resize(3LL << 30))
             return QString();
         return name;
     },
     "is too large for an editor window"},
    {"read_error", [](const QString &) { return QString("/proc/self/mem"); }, "Input/output error"},
};

class RefusedOpen : public Documents, public ::testing::WithParamInterface<RefusedCase>
{
protected:
    struct FileState {
        qint64 size;
        QDateTime modified;
        bool operator==(const FileState &o) const
        {
            return size == o.size && modified == o.modified;
        }
    };
    static FileState stateOf(const QString &name)
    {
        const QFileInfo info(name);
        return {info.size(), info.lastModified()};
    }

    // Runs `open` on `name` under the watchdog and checks what a refused
    // open must leave: no new editor, the box with its reason, the file as
    // it was, the Reopen list as it was.
    void expectRefused(const QString &name, const std::function<void()> &open, int editorsBefore)
    {
        const FileState before = stateOf(name);
        const QStringList entries = reopenEntries();
        dialogs.shown.clear();
        FifoWatchdog watchdog(name, std::chrono::seconds(5));
        open();
        EXPECT_FALSE(watchdog.finish()) << "the open waited on the file";
        EXPECT_EQ(editors().size(), editorsBefore);
        ASSERT_EQ(dialogs.texts("message"), QStringList{"File open error !"});
        const QString detail = dialogs.shown.back().detail;
        EXPECT_TRUE(detail.startsWith(name + ": " + GetParam().reason)) << detail.toStdString();
        EXPECT_TRUE(stateOf(name) == before);
        EXPECT_EQ(reopenEntries(), entries);
    }
};

TEST_F(Documents, NewCountsEveryChildWindowAndWinIdsAreNeverReused)
{
    start();
    // Right after start the two monitor windows are the only children.
    const int before = int(children().size());
    ASSERT_EQ(before, 2);
    mainForm()->FileNew();
    mainForm()->FileNew();
    ASSERT_EQ(editors().size(), 2);
    EditorWindow *first = editors().at(0);
    EditorWindow *second = editors().at(1);
    EXPECT_EQ(first->windowTitle(), "UNKNOWN3");
    EXPECT_EQ(second->windowTitle(), "UNKNOWN4");
    EXPECT_EQ(first->WinId(), 1);
    EXPECT_EQ(second->WinId(), 2);
    EXPECT_EQ(mainForm()->documents().ActiveEditor(), second);

    first->close();
    destroyClosedWindows();
    ASSERT_EQ(editors().size(), 1);
    mainForm()->FileNew();
    EditorWindow *third = mainForm()->documents().ActiveEditor();
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->windowTitle(), "UNKNOWN4");
    EXPECT_EQ(third->WinId(), 3);

    // Windows that are not editors count as well.
    named<QMdiArea>(mainForm(), "ClientArea")->addSubWindow(new StayingChild)->show();
    mainForm()->FileNew();
    EXPECT_EQ(mainForm()->documents().ActiveEditor()->windowTitle(), "UNKNOWN6");
}

TEST_F(Documents, NewEditorTakesTheEditorFontSize)
{
    writeSettings("[DEFAULT]\nFONT SIZE=12\n");
    start();
    mainForm()->FileNew();
    EXPECT_EQ(mainForm()->documents().ActiveEditor()->FontSize(), 12);
}

TEST_F(Documents, OpenLoadsTheFileRemembersItAndWritesTheFolder)
{
    start();
    const QString name = program("A.FNC");
    dialogs.fileNames.push_back(name);
    mainForm()->FileOpen();
    EditorWindow *win = mainForm()->documents().ActiveEditor();
    ASSERT_NE(win, nullptr);
    EXPECT_EQ(win->windowTitle(), name);
    EXPECT_EQ(win->Text(), "N10 G00\rN20 G01\r");
    EXPECT_EQ(reopenEntries(), QStringList{name});
    EXPECT_EQ(dialogs.shown.at(0).options.filter,
              "Mill Files (*.fnc)|*.fnc|Lathe Files (*.fnl)|*.fnl|Robot Files (*.rob)|*.rob|"
              "All Files (*.*)|*.*");
    EXPECT_EQ(settingValue("DEFAULT", "FILEDIRECTORY"), QFileInfo(name).absolutePath() + "/");
    EXPECT_EQ(settingValue("DEFAULT", "FONT SIZE"), "8");
}

TEST_F(Documents, OpeningANameThatDoesNotExistGivesAnEmptyWindowUnderThatName)
{
    start();
    const QString name = QDir(dir.path()).canonicalPath() + "/new part.fnc";
    dialogs.fileNames.push_back(name);
    mainForm()->FileOpen();
    ASSERT_EQ(editors().size(), 1);
    EXPECT_EQ(editors().at(0)->windowTitle(), name);
    EXPECT_EQ(editors().at(0)->Text(), "");
    EXPECT_EQ(reopenEntries(), QStringList{name});
}

TEST_F(Documents, CancelledOpenCreatesNothingButStillWritesTheDefaults)
{
    start();
    QFile::remove(settingsFile());
    mainForm()->FileOpen();
    EXPECT_TRUE(editors().isEmpty());
    EXPECT_EQ(settingValue("DEFAULT", "FILEDIRECTORY"), "");
    EXPECT_EQ(settingValue("DEFAULT", "FONT SIZE"), "8");
}

TEST_F(Documents, SameFileTwiceGivesTwoWindowsAndTwoEntries)
{
    start();
    const QString name = program("A.FNC");
    dialogs.fileNames = {name, name};
    mainForm()->FileOpen();
    mainForm()->FileOpen();
    ASSERT_EQ(editors().size(), 2);
    EXPECT_EQ(editors().at(0)->windowTitle(), editors().at(1)->windowTitle());
    EXPECT_EQ(reopenEntries(), (QStringList{name, name}));
}

TEST_F(Documents, SaveWritesUnderTheCaptionOrAsksForANewDocument)
{
    start();
    const QString name = program("A.FNC");
    dialogs.fileNames.push_back(name);
    mainForm()->FileOpen();
    const QByteArray settingsBefore = settings();
    mainForm()->documents().ActiveEditor()->SetText("N30\r");
    mainForm()->FileSave();
    EXPECT_EQ(readFile(name), "N30\r\n");
    EXPECT_EQ(dialogs.texts("save").size(), 0);
    // Save touches neither the recent files nor the settings file.
    EXPECT_EQ(reopenEntries(), QStringList{name});
    EXPECT_EQ(settings(), settingsBefore);

    mainForm()->FileNew();
    const QString chosen = QFileInfo(name).absolutePath() + "/B.FNC";
    dialogs.fileNames.push_back(chosen);
    mainForm()->FileSave();
    EXPECT_EQ(dialogs.texts("save").size(), 1);
    EXPECT_EQ(mainForm()->documents().ActiveEditor()->windowTitle(), chosen);
    EXPECT_TRUE(QFileInfo::exists(chosen));
}

TEST_F(Documents, SaveAsRemembersTheCaptionFileAlsoWhenCancelled)
{
    start();
    const QString name = program("A.FNC");
    dialogs.fileNames.push_back(name);
    mainForm()->FileOpen();

    mainForm()->FileSaveAs(); // cancelled
    EXPECT_EQ(mainForm()->documents().ActiveEditor()->windowTitle(), name);
    EXPECT_EQ(reopenEntries(), (QStringList{name, name}));

    const QString other = QFileInfo(name).absolutePath() + "/C.FNL";
    dialogs.fileNames.push_back(other);
    mainForm()->FileSaveAs();
    EXPECT_EQ(mainForm()->documents().ActiveEditor()->windowTitle(), other);
    EXPECT_EQ(readFile(other), "N10 G00\r\nN20 G01\r\n");
    EXPECT_EQ(reopenEntries(), (QStringList{other, name, name}));

    // A new document cancelled in Save As names no file: nothing is added.
    mainForm()->FileNew();
    mainForm()->FileSaveAs();
    EXPECT_EQ(reopenEntries().size(), 3);
}

// New makes an untitled document: the file that happens to carry its
// caption in the current folder is neither loaded nor written, and Save
// is Save As, offering the caption as a program file in the folder the
// user last opened from.
TEST_F(Documents, NewIsUntitledAndItsSaveOffersANameInTheLastFolder)
{
    writeFile(QDir(dir.path()).filePath("UNKNOWN4"), "SOMEONE ELSE'S\r\n");
    start();
    const QString opened = program("A.FNC");
    dialogs.fileNames.push_back(opened);
    mainForm()->FileOpen();
    mainForm()->FileNew();
    EditorWindow *fresh = mainForm()->documents().ActiveEditor();
    EXPECT_EQ(fresh->windowTitle(), "UNKNOWN4");
    EXPECT_EQ(fresh->Text(), "");
    fresh->Editor->insert("N1\r");

    const QString folder = QFileInfo(opened).absolutePath();
    const QString chosen = folder + "/UNKNOWN4.fnc";
    dialogs.fileNames.push_back(chosen);
    named<QAction>(mainForm(), "FileSaveItem")->trigger();
    ASSERT_EQ(dialogs.texts("save").size(), 1);
    EXPECT_EQ(dialogs.shown.back().options.initialDir, folder);
    EXPECT_EQ(dialogs.shown.back().options.fileName, chosen);
    EXPECT_EQ(readFile(chosen), "N1\r\n");
    EXPECT_EQ(fresh->windowTitle(), chosen);
    // Saved as Save As saves: it is a recent file now, and the next Save
    // writes there without asking, although its name holds "UNKNOWN".
    EXPECT_EQ(reopenEntries().first(), chosen);
    fresh->Editor->insert("N0\r");
    named<QAction>(mainForm(), "FileSaveItem")->trigger();
    EXPECT_EQ(dialogs.texts("save").size(), 1);
    EXPECT_EQ(readFile(chosen), "N0\r\nN1\r\n");
    EXPECT_EQ(readFile(QDir(dir.path()).filePath("UNKNOWN4")), "SOMEONE ELSE'S\r\n");
}

// Save As on a name that exists asks first: No goes back to the dialog
// with that name, Yes replaces the file.
TEST_F(Documents, SaveAsAsksBeforeReplacingAFile)
{
    start();
    const QString existing = program("A.FNC", "KEEP\r\n");
    mainForm()->FileNew();
    mainForm()->documents().ActiveEditor()->Editor->insert("NEW\r");
    dialogs.fileNames = {existing, std::nullopt};
    dialogs.answers = {DialogAnswer::No};
    mainForm()->FileSaveAs();
    EXPECT_EQ(dialogs.texts("replace"),
              QStringList{"A.FNC already exists.\nDo you want to replace it?"});
    ASSERT_EQ(dialogs.texts("save").size(), 2);
    EXPECT_EQ(dialogs.shown.back().options.fileName, existing);
    EXPECT_EQ(readFile(existing), "KEEP\r\n");
    EXPECT_TRUE(mainForm()->documents().ActiveEditor()->IsUntitled());

    dialogs.fileNames = {existing};
    dialogs.answers = {DialogAnswer::Yes};
    mainForm()->FileSaveAs();
    EXPECT_EQ(dialogs.texts("replace").size(), 2);
    EXPECT_EQ(readFile(existing), "NEW\r\n");
    EXPECT_EQ(mainForm()->documents().ActiveEditor()->windowTitle(), existing);
}

TEST_F(Documents, OpeningAFileWithNulBytesWarnsThatItIsNoTextProgram)
{
    start();
    const QString name = program("dump.fnc", QByteArray("N1\0\0\r\n", 6));
    dialogs.fileNames.push_back(name);
    mainForm()->FileOpen();
    ASSERT_NE(mainForm()->documents().ActiveEditor(), nullptr);
    EXPECT_EQ(dialogs.texts("message"),
              QStringList{name + " contains NUL bytes and is not a text program; saving it may "
                                 "change it."});
    // A text program opens without a word.
    dialogs.shown.clear();
    dialogs.fileNames.push_back(program("text.fnc"));
    mainForm()->FileOpen();
    EXPECT_EQ(dialogs.texts("message"), QStringList{});
}

// Changed text is kept in recovery files by the periodic save while the
// program runs (the interval shortened here), follows the text, and goes
// once the text is saved or discarded; unchanged windows keep nothing.
TEST_F(Documents, ChangedTextIsKeptPeriodicallyUntilSavedOrDiscarded)
{
    start();
    RecoveryKeeper &keeper = mainForm()->documents().recovery();
    const auto keptText = [&](EditorWindow *w) { return readFile(keeper.pathOf(w)); };
    mainForm()->FileNew();
    EditorWindow *typed = mainForm()->documents().ActiveEditor();
    EditorWindow *opened = changedEditor("B.FNC");
    mainForm()->documents().CreateMDIChild(program("C.FNC"));
    typed->Editor->insert("N1\r");
    keeper.Timer->setInterval(5);
    ASSERT_TRUE(waitUntil([&] { return RecoveryFiles(settingsFile()).found().size() == 2; }));
    EXPECT_EQ(keptText(typed), "N1\r\n");
    EXPECT_EQ(keptText(opened), "N10 G00\r\nN20 G01\r\nN99\r\n");
    typed->Editor->insert("N2\r");
    ASSERT_TRUE(waitUntil([&] { return keptText(typed) == "N2\r\nN1\r\n"; }));

    // Saved: its file goes at once.
    const QString typedFile = keeper.pathOf(typed);
    dialogs.fileNames.push_back(QDir(dir.path()).filePath("typed.fnc"));
    named<QMdiArea>(mainForm(), "ClientArea")->setActiveSubWindow(typed);
    mainForm()->FileSave();
    EXPECT_FALSE(QFileInfo::exists(typedFile));
    // Discarded: closed without saving.
    const QString openedFile = keeper.pathOf(opened);
    dialogs.answers = {DialogAnswer::No};
    opened->close();
    destroyClosedWindows();
    EXPECT_FALSE(QFileInfo::exists(openedFile));
    EXPECT_TRUE(RecoveryFiles(settingsFile()).found().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(QDir(dir.path()).filePath("kescomm.recovery")));
}

TEST_F(Documents, SaveSaveAsAndPrintDoNothingWithoutAnActiveEditor)
{
    start();
    // Only the two monitor windows, one of them active.
    auto *monitor = qobject_cast<MonitorWindow *>(children().value(0));
    ASSERT_NE(monitor, nullptr);
    named<QMdiArea>(mainForm(), "ClientArea")->setActiveSubWindow(monitor);
    mainForm()->FileSave();
    mainForm()->FileSaveAs();
    mainForm()->FilePrint();
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(Documents, PrintSendsTheActiveEditorsTextAsOneJobTitledWithTheCaption)
{
    if (QProcess::execute("pdftotext", {"-v"}) < 0)
        GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    start();
    const QString name = program("JOB.FNC", "N10 G00 X0\r\nN20 G01 X5\r\n");
    dialogs.fileNames.push_back(name);
    mainForm()->FileOpen();
    const QString pdf = dir.filePath("print.pdf");
    mainForm()->documents().printer().setOutputFormat(QPrinter::PdfFormat);
    mainForm()->documents().printer().setOutputFileName(pdf);

    dialogs.printAnswers = {false}; // cancelled: nothing printed
    mainForm()->FilePrint();
    EXPECT_FALSE(QFileInfo::exists(pdf));

    mainForm()->FilePrint();
    ASSERT_TRUE(QFileInfo::exists(pdf));
    QProcess toText;
    toText.start("pdftotext", {pdf, "-"});
    ASSERT_TRUE(toText.waitForFinished());
    EXPECT_EQ(QString::fromLatin1(toText.readAllStandardOutput()).simplified(),
              "N10 G00 X0 N20 G01 X5");
    QProcess info;
    info.start("pdfinfo", {pdf});
    ASSERT_TRUE(info.waitForFinished());
    const QString meta = QString::fromLatin1(info.readAllStandardOutput());
    EXPECT_TRUE(
        meta.contains(QRegularExpression("Title:\\s+" + QRegularExpression::escape(name) + "\n")))
        << meta.toStdString();
}

TEST_F(Documents, PrintSetupChoicesStayForLaterPrinting)
{
    start();
    mainForm()->documents().printer().setPageOrientation(QPageLayout::Landscape);
    mainForm()->FilePrintSetup();
    EXPECT_EQ(dialogs.texts("printsetup").size(), 1);
    EXPECT_EQ(mainForm()->documents().printer().pageLayout().orientation(), QPageLayout::Landscape);
}

TEST_F(Documents, EditorsOwnOpenReplacesItsTextAndCountsForTheFolder)
{
    start();
    mainForm()->FileNew();
    mainForm()->FileNew();
    EditorWindow *first = editors().at(0);
    const QString name = program("R.FNC", "N5\n");

    // A name of a file that does not exist, or a cancel, changes nothing.
    dialogs.fileNames = {dir.filePath("gone.fnc"), std::nullopt, name};
    first->OpenItem->trigger();
    first->OpenItem->trigger();
    EXPECT_EQ(first->Text(), "");
    EXPECT_TRUE(reopenEntries().isEmpty());

    emit first->Editor->customContextMenuRequested(QPoint(2, 2)); // the popup activates it
    first->PopUp->hide();
    first->OpenItem->trigger();
    EXPECT_EQ(first->windowTitle(), name);
    EXPECT_EQ(first->Text(), "N5\r");
    EXPECT_EQ(editors().at(1)->Text(), "");
    EXPECT_EQ(reopenEntries(), QStringList{name});
    // The editor's Open writes no settings, but its choice is the folder
    // the next write stores.
    EXPECT_EQ(settingValue("DEFAULT", "FILEDIRECTORY"), "<missing>");
    mainForm()->FileOpen(); // cancelled
    EXPECT_EQ(settingValue("DEFAULT", "FILEDIRECTORY"), QFileInfo(name).absolutePath() + "/");
}

TEST_F(Documents, RecentFilesSurviveARestartAndADeletedOneDoesNothing)
{
    start();
    const QString a = program("A.FNC");
    const QString b = program("B.FNC");
    dialogs.fileNames = {a, b};
    mainForm()->FileOpen();
    mainForm()->FileOpen();
    shutDown();
    EXPECT_EQ(IniFile(settingsFile()).readSection("FILE HISTORY"), (QStringList{a, b}));

    QFile::remove(a);
    start();
    const size_t shownBefore = dialogs.shown.size();
    EXPECT_EQ(reopenEntries(), (QStringList{b, a}));
    named<QMenu>(mainForm(), "Reopen1")->actions().at(1)->trigger(); // a: deleted
    EXPECT_TRUE(editors().isEmpty());
    EXPECT_EQ(dialogs.shown.size(), shownBefore);
    EXPECT_EQ(reopenEntries(), (QStringList{b, a}));

    named<QMenu>(mainForm(), "Reopen1")->actions().at(0)->trigger();
    ASSERT_EQ(editors().size(), 1);
    EXPECT_EQ(editors().at(0)->windowTitle(), b);
    EXPECT_EQ(editors().at(0)->Text(), "N10 G00\rN20 G01\r");
    EXPECT_EQ(reopenEntries(), (QStringList{b, a})); // the entry keeps its place
}

TEST_F(Documents, HistorySizeLimitsTheSubmenu)
{
    writeSettings(
        "[DEFAULT]\nHISTORY SIZE=2\n[FILE HISTORY]\n/p/1.fnc=3\n/p/2.fnc=2\n/p/3.fnc=1\n");
    start();
    EXPECT_EQ(reopenEntries(), (QStringList{"/p/3.fnc", "/p/2.fnc"}));
}

TEST_F(Documents, CloseAllClosesEditorsLeastRecentlyFocusedFirstAndLeavesTheRest)
{
    start();
    auto *staying = new StayingChild;
    named<QMdiArea>(mainForm(), "ClientArea")->addSubWindow(staying)->show();
    const int others = int(children().size() - editors().size());
    for (int i = 0; i < 3; ++i)
        mainForm()->FileNew();
    QList<EditorWindow *> made = editors();
    ASSERT_EQ(made.size(), 3);
    // Focus order, most recent last: third, first, second.
    for (EditorWindow *w : {made[2], made[0], made[1]})
        named<QMdiArea>(mainForm(), "ClientArea")->setActiveSubWindow(w);

    QStringList titles, closed;
    for (EditorWindow *w : made) {
        titles << w->windowTitle();
        QObject::connect(w, &QObject::destroyed, [&closed, t = titles.last()] { closed << t; });
    }
    mainForm()->CloseAllClick();
    destroyClosedWindows();
    EXPECT_EQ(closed, (QStringList{titles[2], titles[0], titles[1]}));
    EXPECT_TRUE(editors().isEmpty());
    EXPECT_EQ(int(children().size()), others);
    EXPECT_TRUE(children().contains(staying));
    int monitors = 0;
    for (QMdiSubWindow *w : children())
        monitors += qobject_cast<MonitorWindow *>(w) != nullptr;
    EXPECT_EQ(monitors, 2);
}

TEST_F(Documents, EditorsStoreTheirPlacementButOpenAtTheDefaultPlace)
{
    writeSettings("[InputWin]\nTop=333\nLeft=444\nWidth=300\nHeight=250\n");
    start();
    mainForm()->FileNew();
    mainForm()->FileNew();
    EditorWindow *first = editors().at(0);
    EditorWindow *second = editors().at(1);
    EXPECT_EQ(first->objectName(), "InputWin");
    EXPECT_EQ(second->objectName(), "InputWin_1");
    EXPECT_NE(first->pos(), QPoint(444, 333));

    first->move(12, 34);
    first->close();
    destroyClosedWindows();
    ASSERT_EQ(editors().size(), 1);
    EXPECT_EQ(settingValue("InputWin", "Left"), "12");
    EXPECT_EQ(settingValue("InputWin", "Top"), "34");
    // The freed name passes to the next editor, which still opens at the
    // default place.
    mainForm()->FileNew();
    EXPECT_EQ(mainForm()->documents().ActiveEditor()->objectName(), "InputWin");
    EXPECT_NE(mainForm()->documents().ActiveEditor()->pos(), QPoint(12, 34));
}

TEST_F(Documents, ExitClosesTheMainWindow)
{
    start();
    bool closed = false;
    mainForm()->OnClosed = [&] { closed = true; };
    mainForm()->FileExit();
    EXPECT_TRUE(closed);
}

TEST_P(RefusedOpen, FileOpenLeavesNoWindowAndSaysWhy)
{
    start();
    const QString name = GetParam().make(QDir(dir.path()).canonicalPath());
    if (name.isEmpty())
        GTEST_SKIP() << "cannot make this kind of file here";
    dialogs.fileNames = {name};
    expectRefused(
        name, [&] { mainForm()->FileOpen(); }, 0);
}

TEST_P(RefusedOpen, ReopenEntryLeavesNoWindowAndSaysWhy)
{
    const QString name = GetParam().make(QDir(dir.path()).canonicalPath());
    if (name.isEmpty())
        GTEST_SKIP() << "cannot make this kind of file here";
    writeSettings("[FILE HISTORY]\n" + name.toUtf8() + "=1\n");
    start();
    ASSERT_EQ(named<QMenu>(mainForm(), "Reopen1")->actions().size(), 1);
    expectRefused(
        name, [&] { named<QMenu>(mainForm(), "Reopen1")->actions().at(0)->trigger(); }, 0);
}

TEST_P(RefusedOpen, EditorsOwnOpenKeepsItsTextAndSaysWhy)
{
    start();
    EditorWindow *w = changedEditor("mine.fnc");
    const QString caption = w->Caption();
    const QString name = GetParam().make(QDir(dir.path()).canonicalPath());
    if (name.isEmpty())
        GTEST_SKIP() << "cannot make this kind of file here";
    dialogs.fileNames = {name};
    expectRefused(
        name, [&] { w->OpenItem->trigger(); }, 1);
    EXPECT_EQ(w->Caption(), caption);
    EXPECT_EQ(w->Text(), "N10 G00\rN20 G01\rN99\r");
}

INSTANTIATE_TEST_SUITE_P(Kinds, RefusedOpen, ::testing::ValuesIn(refusedCases),
                         [](const ::testing::TestParamInfo<RefusedCase> &p) {
                             return std::string(p.param.what);
                         });

// --- Closing with unsaved text ---------------------------------------------

TEST_F(Documents, ExitAsksEveryChangedEditorAndOneCancelKeepsAllRunning)
{
    start();
    bool closed = false;
    mainForm()->OnClosed = [&] { closed = true; };
    EditorWindow *a = changedEditor("a.fnc");
    EditorWindow *untouched = mainForm()->documents().CreateMDIChild(program("u.fnc"));
    EditorWindow *b = changedEditor("b.fnc");
    // Least recently focused first: a, untouched, b.
    for (EditorWindow *w : {a, untouched, b})
        named<QMdiArea>(mainForm(), "ClientArea")->setActiveSubWindow(w);
    const QStringList questions{"Save changes to " + a->Caption() + "?",
                                "Save changes to " + b->Caption() + "?"};

    // No to the first, Cancel to the second: nothing closes, nothing saved.
    dialogs.answers = {DialogAnswer::No, DialogAnswer::Cancel};
    mainForm()->FileExit();
    EXPECT_EQ(dialogs.texts("yesnocancel"), questions);
    EXPECT_FALSE(closed);
    EXPECT_TRUE(mainForm()->isVisible());
    EXPECT_EQ(editors(), (QList<EditorWindow *>{a, untouched, b}));
    EXPECT_TRUE(a->IsChanged());
    EXPECT_TRUE(b->IsChanged());

    // A save that fails keeps it running as well.
    dialogs.shown.clear();
    QFile::setPermissions(b->Caption(), QFile::ReadOwner);
    dialogs.answers = {DialogAnswer::No, DialogAnswer::Yes};
    mainForm()->close(); // the main window's close box
    EXPECT_EQ(dialogs.texts("message"), QStringList{"Cannot save file: " + b->Caption()});
    EXPECT_FALSE(closed);
    EXPECT_EQ(editors().size(), 3);

    // Yes and No: the program ends, with the first saved.
    QFile::setPermissions(b->Caption(), QFile::ReadOwner | QFile::WriteOwner);
    dialogs.shown.clear();
    dialogs.answers = {DialogAnswer::Yes, DialogAnswer::No};
    mainForm()->FileExit();
    EXPECT_EQ(dialogs.texts("yesnocancel"), questions);
    EXPECT_TRUE(closed);
    EXPECT_EQ(readFile(a->Caption()), "N10 G00\r\nN20 G01\r\nN99\r\n");
    EXPECT_EQ(readFile(b->Caption()), "N10 G00\r\nN20 G01\r\n");
}

TEST_F(Documents, CloseAllAsksOncePerChangedEditorAndCancelClosesNothing)
{
    start();
    EditorWindow *a = changedEditor("a.fnc");
    mainForm()->FileNew(); // unchanged: no question
    EditorWindow *b = changedEditor("b.fnc");
    const QStringList questions{"Save changes to " + a->Caption() + "?",
                                "Save changes to " + b->Caption() + "?"};

    dialogs.answers = {DialogAnswer::No, DialogAnswer::Cancel};
    mainForm()->CloseAllClick();
    destroyClosedWindows();
    EXPECT_EQ(dialogs.texts("yesnocancel"), questions);
    EXPECT_EQ(editors().size(), 3);

    dialogs.shown.clear();
    dialogs.answers = {DialogAnswer::No, DialogAnswer::No};
    mainForm()->CloseAllClick();
    destroyClosedWindows();
    EXPECT_EQ(dialogs.texts("yesnocancel"), questions);
    EXPECT_TRUE(editors().isEmpty());
}

} // namespace
