// The editor window: its text model (NextLine, received text, character
// count), loading and saving with their line-end rules, the transfer
// colours, the popup menu and the text area's set-up.
#include "doubles/scripted_dialogs.h"
#include "editor/editor_window.h"
#include "editor/program_editor.h"
#include "os/clock_grid.h"
#include "settings/startup_paths.h"
#include "support/qt_printers.h"
#include "support/received_text_cases.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "text/program_text.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMenu>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <gtest/gtest.h>

#include <QPointer>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

using namespace testsupport;

namespace
{

class EditorWindowTest : public ::testing::Test
{
protected:
    EditorWindowTest()
        : startupPaths(
              std::make_unique<StartupPaths>(QDir(dir.path()).filePath(QStringLiteral("kescomm"))))
    {
        area.resize(800, 600);
        area.show();
    }

    // A new editor window in the area, shown, as the main window makes one.
    EditorWindow *makeWindow()
    {
        auto *w = new EditorWindow;
        area.addSubWindow(w);
        w->show();
        return w;
    }
    // One as New makes it: captioned "UNKNOWN3", no file of its own.
    EditorWindow *makeUntitledWindow(const QString &caption = QStringLiteral("UNKNOWN3"))
    {
        EditorWindow *w = makeWindow();
        w->setWindowTitle(caption);
        w->SetUntitled(true);
        return w;
    }

    // Runs NextLine until it returns false; the lines and results in order.
    static std::vector<std::pair<QByteArray, bool>> allLines(EditorWindow &w)
    {
        std::vector<std::pair<QByteArray, bool>> out;
        for (int guard = 0; guard < 100; ++guard) {
            QByteArray line = "untouched";
            const bool more = w.NextLine(line);
            out.emplace_back(line, more);
            if (!more)
                break;
        }
        return out;
    }

    ScopedTempDir dir;
    ScriptedDialogs dialogs;
    std::unique_ptr<StartupPaths> startupPaths;
    QMdiArea area;
};

// --- NextLine ------------------------------------------------------------

struct NextLineCase {
    const char *what;
    QByteArray text;
    std::vector<std::pair<QByteArray, bool>> lines;
};
void PrintTo(const NextLineCase &c, std::ostream *os)
{
    *os << c.what;
}

class NextLineRules : public EditorWindowTest, public ::testing::WithParamInterface<NextLineCase>
{
};

TEST_P(NextLineRules, YieldsTheLinesInOrder)
{
    EditorWindow *w = makeWindow();
    w->SetText(GetParam().text);
    EXPECT_EQ(allLines(*w), GetParam().lines);
    // A new send starts over from the top.
    w->ResetSendPosition();
    EXPECT_EQ(allLines(*w), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Text, NextLineRules,
    ::testing::Values(NextLineCase{"two_lines", "A\rB", {{"A", true}, {"B", false}}},
                      NextLineCase{"ends_with_cr_gives_an_empty_last_line",
                                   "A\rB\r",
                                   {{"A", true}, {"B", true}, {"", false}}},
                      NextLineCase{"only_the_last_line_is_trimmed",
                                   QByteArray("N10 \rN20 \t\x01\0", 12),
                                   {{"N10 ", true}, {"N20", false}}},
                      NextLineCase{"empty_lines", "\r\r", {{"", true}, {"", true}, {"", false}}},
                      NextLineCase{"nul_and_high_bytes_pass",
                                   QByteArray("\0X\xff\rY", 5),
                                   {{QByteArray("\0X\xff", 3), true}, {"Y", false}}}),
    [](const ::testing::TestParamInfo<NextLineCase> &p) { return p.param.what; });

TEST_F(EditorWindowTest, NextLineOnAnEmptyEditorReturnsFalseAndLeavesTheLine)
{
    EditorWindow *w = makeWindow();
    QByteArray line = "before";
    EXPECT_FALSE(w->NextLine(line));
    EXPECT_EQ(line, "before");
}

TEST_F(EditorWindowTest, NextLineReadsTheTextAfreshAndResetMovesTheCaretHome)
{
    EditorWindow *w = makeWindow();
    w->SetText("N10\rN20");
    QByteArray line;
    ASSERT_TRUE(w->NextLine(line));
    // Text typed during a send is seen by the next call.
    w->Editor->setCaret(w->Editor->length());
    w->Editor->SendScintilla(QsciScintillaBase::SCI_ADDTEXT, 4UL, "0\rN3");
    ASSERT_TRUE(w->NextLine(line));
    EXPECT_EQ(line, "N200");
    EXPECT_FALSE(w->NextLine(line));
    EXPECT_EQ(line, "N3");

    w->ResetSendPosition();
    EXPECT_EQ(w->Editor->caretPosition(), 0);
    ASSERT_TRUE(w->NextLine(line));
    EXPECT_EQ(line, "N10");

    // The send position is a position: text put in before it shifts what
    // lies there, and the next line starts wherever that position now is.
    w->SetText("A\rB\rC");
    ASSERT_TRUE(w->NextLine(line));
    w->Editor->SendScintilla(QsciScintillaBase::SCI_INSERTTEXT, 0UL, "XY");
    ASSERT_TRUE(w->NextLine(line));
    EXPECT_EQ(line, "A");
    ASSERT_TRUE(w->NextLine(line));
    EXPECT_EQ(line, "B");
}

// --- Received text ---------------------------------------------------------

TEST_F(EditorWindowTest, ReceivedLineShownAtOnceAndPartialLineAfterTheTimer)
{
    EditorWindow *w = makeWindow();
    EXPECT_EQ(w->Timer->interval(), 3000);
    w->AddReceivedText(QByteArray("N10 G00\r\nN20"));
    EXPECT_EQ(w->Text(), "N10 G00\r");
    EXPECT_TRUE(w->Timer->isActive());

    w->TimerTimer();
    EXPECT_EQ(w->Text(), "N10 G00\rN20\r");
    EXPECT_FALSE(w->Timer->isActive());

    // A CR after the flush ends an empty line, then text goes on as usual.
    w->AddReceivedText(QByteArray("\rN30\r"));
    EXPECT_EQ(w->Text(), "N10 G00\rN20\r\rN30\r");
    EXPECT_FALSE(w->Timer->isActive());
}

TEST_F(EditorWindowTest, ReceivedBytesFollowTheReceivedTextRulesBlockByBlock)
{
    // Each block's completed lines are in the text at once; what follows the
    // last line end waits, and the timer shows it on a line of its own.
    for (const ReceivedTextCase &c : receivedTextCases()) {
        SCOPED_TRACE(c.what);
        EditorWindow *w = makeWindow();
        QByteArray added;
        for (const auto &piece : c.pieces) {
            w->AddReceivedText(piece.bytes);
            added += piece.adds;
            const qsizetype lineEnd = added.lastIndexOf('\r');
            EXPECT_EQ(w->Text(), added.left(lineEnd + 1))
                << "after " << testing::PrintToString(piece.bytes);
            EXPECT_EQ(w->Timer->isActive(), lineEnd + 1 < added.size());
        }
        w->TimerTimer();
        EXPECT_EQ(w->Text(), added.endsWith('\r') ? added : added + '\r');
        EXPECT_EQ(w->NumberOfChars(), added.size() - added.count('\r'));
        w->CloseWithoutQuestion();
    }
}

TEST_F(EditorWindowTest, PendingTextCarriesAcrossCallsUntilItsLineEnds)
{
    EditorWindow *w = makeWindow();
    for (char c : QByteArray("N1\r\rN2 X"))
        w->AddReceivedText(&c, 1);
    EXPECT_EQ(w->Text(), "N1\r\r");
    w->AddReceivedText(QByteArray("5\r"));
    EXPECT_EQ(w->Text(), "N1\r\rN2 X5\r");
}

TEST_F(EditorWindowTest, ReceivedLineStartsOnALineOfItsOwn)
{
    EditorWindow *w = makeWindow();
    w->SetText("typed");
    w->AddReceivedText(QByteArray("N10\r"));
    EXPECT_EQ(w->Text(), "typed\rN10\r");
}

TEST_F(EditorWindowTest, RunningTimerKeepsItsPeriodAndFlushesOnItsOwn)
{
    EditorWindow *w = makeWindow();
    w->Timer->setInterval(300);
    w->AddReceivedText(QByteArray("N2"));
    ASSERT_TRUE(waitUntil([&] { return w->Timer->remainingTime() < 200; }));
    // Further text does not restart the period.
    w->AddReceivedText(QByteArray("0"));
    EXPECT_LT(w->Timer->remainingTime(), 200);
    ASSERT_TRUE(waitUntil([&] { return w->Text() == "N20\r"; }));
    EXPECT_FALSE(w->Timer->isActive());
}

TEST_F(EditorWindowTest, CaretAtTheEndFollowsReceivedLinesElseStays)
{
    EditorWindow *w = makeWindow();
    w->AddReceivedText(QByteArray("N10\rN20\r"));
    EXPECT_EQ(w->Editor->caretPosition(), w->Editor->length());
    w->Editor->setCaret(2);
    w->AddReceivedText(QByteArray("N30\r"));
    EXPECT_EQ(w->Editor->caretPosition(), 2);
}

TEST_F(EditorWindowTest, ReceivedLinesCountAtOnceAndReachTheTextAreaInBatches)
{
    EditorWindow *w = makeWindow();
    w->SetText("N1");
    w->Editor->setCaret(w->Editor->length());
    // A stream of lines: each counts and belongs to the text the moment its
    // CR arrives, whether or not its batch has reached the text area yet.
    QByteArray expected = "N1\r";
    int chars = 2;
    for (int i = 0; i < 200; ++i) {
        const QByteArray line = "N" + QByteArray::number(i) + " G01";
        w->AddReceivedText(line + "\r\n");
        expected += line + '\r';
        chars += int(line.size());
        ASSERT_EQ(w->NumberOfChars(), chars);
    }
    // Lines still waiting go in on their own, after the text that was there.
    ASSERT_TRUE(waitUntil([&] { return !w->ReceivedLinesWaiting(); }));
    EXPECT_EQ(w->Editor->allBytes(), expected);
    EXPECT_EQ(w->Editor->caretPosition(), w->Editor->length());

    // Reading the text takes the waiting lines with it, in order.
    w->AddReceivedText(QByteArray("A\rB\r"));
    w->AddReceivedText(QByteArray("C\r"));
    EXPECT_EQ(w->Text(), expected + "A\rB\rC\r");
    EXPECT_FALSE(w->ReceivedLinesWaiting());
}

TEST_F(EditorWindowTest, ALinesBatchGoesInAtThePeriodsFirstLineOrAtTheNextGridLine)
{
    // The reader of a slow line hands its bytes over at the lines of the
    // showing grid: the line that comes first in a period is shown in that
    // same turn; the rest of the period waits for the next grid line.
    EditorWindow *w = makeWindow();
    w->Editor->setCaret(w->Editor->length());
    QByteArray expected;
    for (int period = 0; period < 3; ++period) {
        const std::int64_t now = gridPeriod(EditorWindow::ShowInterval);
        ASSERT_TRUE(waitUntil([&] { return gridPeriod(EditorWindow::ShowInterval) != now; }));
        const QByteArray first = "N" + QByteArray::number(period) + "0 G01\r";
        w->AddReceivedText(first);
        expected += first;
        EXPECT_FALSE(w->ReceivedLinesWaiting()) << "period " << period;
        EXPECT_EQ(w->Editor->allBytes(), expected);
        if (gridPeriod(EditorWindow::ShowInterval) != now + 1)
            continue; // this machine took a whole period for one line
        w->AddReceivedText(QByteArray("N2\r"));
        EXPECT_TRUE(w->ReceivedLinesWaiting()) << "period " << period;
        ASSERT_TRUE(waitUntil([&] { return !w->ReceivedLinesWaiting(); }));
        expected += "N2\r";
        EXPECT_EQ(w->Editor->allBytes(), expected);
    }
}

TEST_F(EditorWindowTest, TheScrollBarsScrollTheTextAndFollowIt)
{
    // The text area's scroll bars are the program's own: dragging one must
    // still move the text, and moving the text must still move it.
    EditorWindow *w = makeWindow();
    w->resize(300, 200);
    QByteArray text;
    for (int i = 0; i < 300; ++i)
        text += "N" + QByteArray::number(i) + " G01 X" + QByteArray::number(i) + "\r";
    w->SetText(text);
    QScrollBar *bar = w->Editor->verticalScrollBar();
    ASSERT_TRUE(waitUntil([&] { return bar->maximum() > 100; }));
    bar->setValue(120);
    EXPECT_EQ(w->Editor->firstVisibleLine(), 120);
    w->Editor->setFirstVisibleLine(40);
    EXPECT_EQ(bar->value(), 40);
    w->AddReceivedText(QByteArray("N999\r"));
    w->ShowReceivedLines();
    EXPECT_EQ(w->Editor->firstVisibleLine(), 40) << "a window scrolled back stays";
}

struct CountCase {
    QByteArray text;
    int chars;
};
void PrintTo(const CountCase &c, std::ostream *os)
{
    ::PrintTo(c.text, os);
}

class NumberOfCharsCount : public EditorWindowTest, public ::testing::WithParamInterface<CountCase>
{
};

TEST_P(NumberOfCharsCount, LineEndsDoNotCount)
{
    EditorWindow *w = makeWindow();
    w->SetText(GetParam().text);
    EXPECT_EQ(w->NumberOfChars(), GetParam().chars);
}

INSTANTIATE_TEST_SUITE_P(Text, NumberOfCharsCount,
                         ::testing::Values(CountCase{"N10\rN20\r", 6}, CountCase{"", 0},
                                           CountCase{"\r\r\r", 0}, CountCase{"N10", 3},
                                           CountCase{QByteArray("\0\0\r\0", 4), 3}));

// --- Loading and saving ----------------------------------------------------

// Mixed line ends, NUL bytes, high bytes and no final line end: the text
// holds every byte, the load warns that this is no text program, and an
// unchanged save gives the file back as it was.
TEST_F(EditorWindowTest, LoadKeepsEveryByteAndAnUnchangedSaveWritesItBack)
{
    QByteArray file("\0\0N10 G00\nN20\r\nN30\rN40", 22);
    for (int b = 128; b < 256; ++b)
        file.append(char(b));
    writeFile(dir.filePath("part.fnc"), file);

    EditorWindow *w = makeWindow();
    const QString name = dir.filePath("part.fnc");
    w->LoadFile(name);
    QByteArray expectedText("\0\0N10 G00\rN20\rN30\rN40", 21);
    for (int b = 128; b < 256; ++b)
        expectedText.append(char(b));
    expectedText.append('\r');
    EXPECT_EQ(w->Text(), expectedText);
    EXPECT_EQ(w->windowTitle(), name);
    EXPECT_EQ(w->Editor->caretPosition(), 0);
    EXPECT_EQ(dialogs.texts("message"),
              QStringList{name + " contains NUL bytes and is not a text program; saving it may "
                                 "change it."});

    dialogs.shown.clear();
    ASSERT_TRUE(w->SaveFile(name));
    EXPECT_EQ(readFile(name), file);
    EXPECT_TRUE(dialogs.shown.empty());
}

// A binary file of 3000 bytes (every byte value, CR and LF in every
// neighbourhood) opened and saved unchanged, here and under a new name,
// stays byte for byte what it was; once edited, its line ends take the
// form it uses most.
TEST_F(EditorWindowTest, BinaryFileSavedUnchangedStaysByteIdentical)
{
    QByteArray file;
    std::uint32_t seed = 12345;
    while (file.size() < 3000) {
        seed = seed * 1103515245u + 12345u;
        file.append(char(seed >> 16));
    }
    const QString name = dir.filePath("dump.bin");
    writeFile(name, file);
    EditorWindow *w = makeWindow();
    ASSERT_TRUE(w->LoadFile(name));
    ASSERT_TRUE(w->SaveFile(name));
    EXPECT_EQ(readFile(name), file);
    const QString copy = dir.filePath("copy.bin");
    dialogs.fileNames.push_back(copy);
    ASSERT_TRUE(w->SaveFile(QString())); // Save As
    EXPECT_EQ(readFile(copy), file);
    EXPECT_EQ(readFile(name), file);

    w->Editor->setCaret(0);
    w->Editor->insert("X");
    ASSERT_TRUE(w->SaveFile(w->Caption()));
    const FileLineEnds &ends = w->LineEnds();
    EXPECT_EQ(
        readFile(copy),
        editorTextToFileText(w->Text(), FileLineEnds{ends.style, ends.finalLineEnd, {}}, false));
}

// Files around the sizes the read and write buffers take (4 KB at least,
// 1 MB at most, one byte more than the file when it reads), with a CR LF
// split across each of those edges: loaded they hold the lines of the whole
// conversion, and saved unchanged they are the file again.
class BufferEdges : public EditorWindowTest, public ::testing::WithParamInterface<qsizetype>
{
};

TEST_P(BufferEdges, LoadAndUnchangedSaveKeepTheFile)
{
    const qsizetype size = GetParam();
    const QByteArray line("N10 G01 X1.5\r\n");
    QByteArray file;
    while (file.size() < size)
        file += line;
    file.truncate(size);
    for (const qsizetype edge : {qsizetype(4095), qsizetype(1 << 20) - 1, size - 2}) {
        if (edge >= 0 && edge + 1 < size) {
            file[edge] = '\r';
            file[edge + 1] = '\n';
        }
    }
    const QString name = dir.filePath("edges.nc");
    writeFile(name, file);
    EditorWindow *w = makeWindow();
    ASSERT_TRUE(w->LoadFile(name));
    EXPECT_TRUE(w->Text() == fileTextToEditorText(file)) << "size " << size;
    ASSERT_TRUE(w->SaveFile(name));
    EXPECT_TRUE(readFile(name) == file) << "size " << size;
    EXPECT_TRUE(dialogs.shown.empty());
}

INSTANTIATE_TEST_SUITE_P(Sizes, BufferEdges,
                         ::testing::Values(1, 2, 4095, 4096, 4097, 70000, (1 << 20) - 1, 1 << 20,
                                           (1 << 20) + 1, (2 << 20) + 7));

struct StyleCase {
    const char *what;
    QByteArray file;
    QByteArray edited; // after "N0" and a line end typed at the start
};
void PrintTo(const StyleCase &c, std::ostream *os)
{
    *os << c.what;
}

class FileLineEndStyle : public EditorWindowTest, public ::testing::WithParamInterface<StyleCase>
{
};

// A file keeps its own line ends, and its missing final one, through an
// unchanged save and an edited one; a file with no line end at all gets
// CR LF for the new one.
TEST_P(FileLineEndStyle, IsKeptOnSave)
{
    const StyleCase &c = GetParam();
    const QString name = dir.filePath("part.fnc");
    writeFile(name, c.file);
    EditorWindow *w = makeWindow();
    ASSERT_TRUE(w->LoadFile(name));
    ASSERT_TRUE(w->SaveFile(w->Caption()));
    EXPECT_EQ(readFile(name), c.file);
    w->Editor->setCaret(0);
    w->Editor->insert("N0\r");
    ASSERT_TRUE(w->SaveFile(w->Caption()));
    EXPECT_EQ(readFile(name), c.edited);
    EXPECT_TRUE(dialogs.shown.empty());
}

INSTANTIATE_TEST_SUITE_P(Styles, FileLineEndStyle,
                         ::testing::Values(StyleCase{"lf", "N1\nN2\n", "N0\nN1\nN2\n"},
                                           StyleCase{"crlf", "N1\r\nN2\r\n", "N0\r\nN1\r\nN2\r\n"},
                                           StyleCase{"cr", "N1\rN2\r", "N0\rN1\rN2\r"},
                                           StyleCase{"lf_no_final", "N1\nN2", "N0\nN1\nN2"},
                                           StyleCase{"crlf_no_final", "N1\r\nN2", "N0\r\nN1\r\nN2"},
                                           StyleCase{"cr_no_final", "N1\rN2", "N0\rN1\rN2"},
                                           StyleCase{"mostly_lf", "N1\nN2\r\nN3\n",
                                                     "N0\nN1\nN2\nN3\n"},
                                           StyleCase{"one_line_no_end", "N1", "N0\r\nN1"},
                                           StyleCase{"empty", "", "N0\r\n"}),
                         [](const ::testing::TestParamInfo<StyleCase> &p) { return p.param.what; });

TEST_F(EditorWindowTest, LoadStartsTheSendFromTheTop)
{
    writeFile(dir.filePath("b.fnc"), "B1\nB2\n");
    EditorWindow *w = makeWindow();
    w->SetText("A1\rA2\r");
    QByteArray line;
    w->NextLine(line);
    w->LoadFile(dir.filePath("b.fnc"));
    ASSERT_TRUE(w->NextLine(line));
    EXPECT_EQ(line, "B1");
}

TEST_F(EditorWindowTest, LoadingAMissingFileDoesNothing)
{
    EditorWindow *w = makeWindow();
    w->setWindowTitle("UNKNOWN3");
    w->SetText("kept\r");
    w->LoadFile(dir.filePath("missing.fnc"));
    EXPECT_EQ(w->Text(), "kept\r");
    EXPECT_EQ(w->windowTitle(), "UNKNOWN3");
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(EditorWindowTest, UnreadableFileKeepsTheTextAndSaysWhy)
{
    QDir(dir.path()).mkdir("folder.fnc"); // exists, cannot be read as a file
    EditorWindow *w = makeWindow();
    w->setWindowTitle("UNKNOWN3");
    w->SetText("old text\r");
    EXPECT_FALSE(w->LoadFile(dir.filePath("folder.fnc")));
    EXPECT_EQ(w->Text(), "old text\r");
    EXPECT_EQ(w->windowTitle(), "UNKNOWN3");
    EXPECT_EQ(dialogs.texts("message"), QStringList{"File open error !"});
    EXPECT_EQ(dialogs.shown.back().detail,
              dir.filePath("folder.fnc") + ": is a folder, not a file");
}

struct SaveNameCase {
    const char *what;
    QString name;
    bool untitled; // the window is a new one, captioned `name`
    bool inFolder; // `name` is of a file in the test folder
    bool asks;
};
void PrintTo(const SaveNameCase &c, std::ostream *os)
{
    *os << c.what;
}

class SaveAsksForAName : public EditorWindowTest, public ::testing::WithParamInterface<SaveNameCase>
{
};

// Whether Save asks follows the window, not its name: an untitled window
// always asks (its caption is no file), a file's window never does, even
// when the file's name holds "UNKNOWN".
TEST_P(SaveAsksForAName, OnlyForEmptyNamesOrUntitledWindows)
{
    const SaveNameCase &c = GetParam();
    EditorWindow *w = c.untitled ? makeUntitledWindow(c.name) : makeWindow();
    w->SetText("N10\r");
    const QString chosen = dir.filePath("chosen.fnc");
    dialogs.fileNames.push_back(chosen);
    const QString name = c.inFolder ? dir.filePath(c.name) : c.name;
    w->SaveFile(name);
    const QString written = c.asks ? chosen : name;
    EXPECT_EQ(dialogs.texts("save").size(), c.asks ? 1 : 0);
    EXPECT_EQ(readFile(written), "N10\r\n");
    EXPECT_EQ(w->windowTitle(), written);
    EXPECT_FALSE(w->IsUntitled());
    // Nothing was written under the untitled caption.
    if (c.untitled) {
        EXPECT_FALSE(QFileInfo::exists(c.name));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, SaveAsksForAName,
    ::testing::Values(SaveNameCase{"empty", "", false, false, true},
                      SaveNameCase{"new_window", "UNKNOWN3", true, false, true},
                      SaveNameCase{"receive_window", "RS232 Receive", true, false, true},
                      SaveNameCase{"a_file_named_unknown", "UNKNOWN3.fnc", false, true, false},
                      SaveNameCase{"a_file", "part.fnc", false, true, false}),
    [](const ::testing::TestParamInfo<SaveNameCase> &p) { return p.param.what; });

TEST_F(EditorWindowTest, SaveDialogHasTheDesignedFilterAndExtension)
{
    EditorWindow *w = makeUntitledWindow();
    w->SaveFile("UNKNOWN3");
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].options.filter,
              "Mill Files (*.fnc)|*.fnc|Lathe Files (*.fnl)|*.fnl|All Files (*.*)|*.*");
    EXPECT_EQ(dialogs.shown[0].options.defaultSuffix, "fnc");
}

TEST_F(EditorWindowTest, CancelledSaveDialogWritesAndShowsNothing)
{
    EditorWindow *w = makeUntitledWindow();
    w->SetText("N10\r");
    w->SaveFile("UNKNOWN3"); // the script has no name: the dialog is cancelled
    EXPECT_EQ(dialogs.texts("save").size(), 1);
    EXPECT_EQ(dialogs.texts("message"), QStringList{});
    EXPECT_EQ(w->windowTitle(), "UNKNOWN3");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{});
}

TEST_F(EditorWindowTest, FailedSaveLeavesTheOldFileAndTheCaption)
{
    const QString readOnly = dir.filePath("locked.fnc");
    writeFile(readOnly, "OLD\r\n");
    QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    const QString noFolder = dir.filePath("no/such/folder/x.fnc");

    // The fixed text names the file; the detail says why.
    const struct {
        QString target;
        QString why;
    } cases[] = {{readOnly, "The file is read-only."},
                 {noFolder, "No such file or directory"},
                 {dir.path(), "It is a folder."}};
    for (const auto &c : cases) {
        const QString &target = c.target;
        EditorWindow *w = makeWindow();
        w->setWindowTitle("before");
        w->SetText("NEW\r");
        w->SaveFile(target);
        EXPECT_EQ(w->windowTitle(), "before");
        EXPECT_EQ(dialogs.texts("message").last(), "Cannot save file: " + target);
        EXPECT_TRUE(dialogs.shown.back().detail.contains(c.why))
            << dialogs.shown.back().detail.toStdString();
    }
    EXPECT_EQ(readFile(readOnly), "OLD\r\n");
    // No temporary file is left behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"locked.fnc"});
}

TEST_F(EditorWindowTest, SaveReplacesTheFileKeepingItsPermissions)
{
    const QString name = dir.filePath("p.fnc");
    writeFile(name, "a much longer old program\r\n");
    const auto mode = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup;
    QFile::setPermissions(name, mode);
    EditorWindow *w = makeWindow();
    w->SetText("N1\r");
    w->SaveFile(name);
    EXPECT_EQ(readFile(name), "N1\r\n");
    // Owner, group and other bits (the "user" bits repeat the owner's for us).
    EXPECT_EQ(QFile::permissions(name) & 0x7077, mode);
}

// --- Unsaved text ------------------------------------------------------------

struct ChangeCase {
    const char *what;
    std::function<void(EditorWindow &)> change;
};
void PrintTo(const ChangeCase &c, std::ostream *os)
{
    *os << c.what;
}

class ChangedText : public EditorWindowTest, public ::testing::WithParamInterface<ChangeCase>
{
};

// Every way text gets into or out of the window marks it changed, with a
// "*" in front of its title, until it is saved.
TEST_P(ChangedText, MarksTheWindowUntilSaved)
{
    const QString name = dir.filePath("part.fnc");
    writeFile(name, "N10 G00\r\nN20 G01\r\n");
    EditorWindow *w = makeWindow();
    ASSERT_TRUE(w->LoadFile(name));
    EXPECT_FALSE(w->IsChanged());
    EXPECT_EQ(w->windowTitle(), name);

    GetParam().change(*w);
    EXPECT_TRUE(w->IsChanged());
    EXPECT_EQ(w->windowTitle(), "*" + name);
    EXPECT_EQ(w->Caption(), name);

    ASSERT_TRUE(w->SaveFile(w->Caption()));
    EXPECT_FALSE(w->IsChanged());
    EXPECT_EQ(w->windowTitle(), name);
    EXPECT_EQ(readFile(name), editorTextToFileText(w->Text()));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ChangedText,
    ::testing::Values(
        ChangeCase{"typed",
                   [](EditorWindow &w) {
                       w.Editor->setFocus();
                       QKeyEvent key(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, "X");
                       QApplication::sendEvent(w.Editor, &key);
                   }},
        ChangeCase{"deleted_by_key",
                   [](EditorWindow &w) {
                       QKeyEvent key(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
                       QApplication::sendEvent(w.Editor, &key);
                   }},
        ChangeCase{"pasted",
                   [](EditorWindow &w) {
                       QApplication::clipboard()->setText("N5\n");
                       w.PasteItem->trigger();
                   }},
        ChangeCase{"cleared", [](EditorWindow &w) { w.ClearItem->trigger(); }},
        ChangeCase{"received_line", [](EditorWindow &w) { w.AddReceivedText("N30\r"); }}),
    [](const ::testing::TestParamInfo<ChangeCase> &p) { return p.param.what; });

TEST_F(EditorWindowTest, ReceivedTextNotShownYetCountsAndIsSavedOnYes)
{
    const QString name = dir.filePath("got.fnc");
    EditorWindow *w = makeWindow();
    w->setWindowTitle(name);
    w->AddReceivedText("N1\rN2");
    ASSERT_TRUE(w->Timer->isActive()); // "N2" waits for its line end
    EXPECT_TRUE(w->IsChanged());
    EXPECT_EQ(w->windowTitle(), "*" + name);
    dialogs.answers = {DialogAnswer::Yes};
    w->close();
    EXPECT_EQ(dialogs.texts("yesnocancel"), QStringList{"Save changes to " + name + "?"});
    EXPECT_EQ(readFile(name), "N1\r\nN2\r\n");
    EXPECT_TRUE(w->isHidden());
}

struct CloseCase {
    const char *what;
    DialogAnswer answer;
    QString caption; // relative to the test folder; "UNKNOWN3" asks for a name
    std::deque<std::optional<QString>> fileNames;
    bool closes;
    QByteArray fileAfter; // of dir/part.fnc
};
void PrintTo(const CloseCase &c, std::ostream *os)
{
    *os << c.what;
}

class ClosingChanged : public EditorWindowTest, public ::testing::WithParamInterface<CloseCase>
{
};

// A changed window's close box asks "Save changes to <caption>?": Yes saves
// (asking for a name where Save would) and closes, No closes, Cancel and a
// save that fails or is cancelled keep the window with its text.
TEST_P(ClosingChanged, AsksAndDoesWhatTheAnswerSays)
{
    const CloseCase &c = GetParam();
    const QString part = dir.filePath("part.fnc");
    writeFile(part, "OLD\r\n");
    EditorWindow *w = makeWindow();
    const QString caption = c.caption == "UNKNOWN3" ? c.caption : dir.filePath(c.caption);
    w->setWindowTitle(caption);
    w->SetUntitled(c.caption == "UNKNOWN3");
    w->SetText("OLD\r");
    w->Editor->SendScintilla(QsciScintillaBase::SCI_APPENDTEXT, 4UL, "NEW\r"); // typed
    // The second answer is for the question before part.fnc is replaced.
    dialogs.answers = {c.answer, DialogAnswer::Yes};
    for (const auto &n : c.fileNames)
        dialogs.fileNames.push_back(n ? std::optional<QString>(dir.filePath(*n)) : std::nullopt);
    QPointer<EditorWindow> alive = w;
    w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    EXPECT_EQ(dialogs.texts("yesnocancel"), QStringList{"Save changes to " + caption + "?"});
    EXPECT_EQ(!alive || alive->isHidden(), c.closes);
    if (!c.closes) {
        ASSERT_TRUE(alive);
        EXPECT_EQ(alive->Text(), "OLD\rNEW\r");
        EXPECT_TRUE(alive->IsChanged());
    }
    EXPECT_EQ(readFile(part), c.fileAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ClosingChanged,
    ::testing::Values(
        CloseCase{
            "yes_saves_and_closes", DialogAnswer::Yes, "part.fnc", {}, true, "OLD\r\nNEW\r\n"},
        CloseCase{"yes_on_a_new_window_asks_a_name",
                  DialogAnswer::Yes,
                  "UNKNOWN3",
                  {QString("part.fnc")},
                  true,
                  "OLD\r\nNEW\r\n"},
        CloseCase{"yes_but_the_name_is_cancelled_keeps_it",
                  DialogAnswer::Yes,
                  "UNKNOWN3",
                  {std::nullopt},
                  false,
                  "OLD\r\n"},
        CloseCase{"yes_but_the_save_fails_keeps_it",
                  DialogAnswer::Yes,
                  "no/folder/x.fnc",
                  {},
                  false,
                  "OLD\r\n"},
        CloseCase{"no_closes_without_saving", DialogAnswer::No, "part.fnc", {}, true, "OLD\r\n"},
        CloseCase{"cancel_keeps_it", DialogAnswer::Cancel, "part.fnc", {}, false, "OLD\r\n"}),
    [](const ::testing::TestParamInfo<CloseCase> &p) { return p.param.what; });

TEST_F(EditorWindowTest, UnchangedWindowClosesWithoutAQuestion)
{
    EditorWindow *w = makeWindow();
    w->setWindowTitle("UNKNOWN3");
    w->SetText("N1\r");
    w->close();
    EXPECT_TRUE(w->isHidden());
    EXPECT_TRUE(dialogs.shown.empty());
}

// A read that fails half way (here an I/O error: /proc/self/mem at offset
// 0 is no mapped memory) leaves the window's text, caption and changed
// state as they were.
TEST_F(EditorWindowTest, ReadErrorKeepsTheTextTheWindowHad)
{
    EditorWindow *w = makeWindow();
    w->setWindowTitle("UNKNOWN3");
    w->SetText("N1\r");
    w->Editor->SendScintilla(QsciScintillaBase::SCI_APPENDTEXT, 3UL, "N2\r"); // typed
    EXPECT_FALSE(w->LoadFile("/proc/self/mem"));
    EXPECT_EQ(w->Text(), "N1\rN2\r");
    EXPECT_EQ(w->Caption(), "UNKNOWN3");
    EXPECT_TRUE(w->IsChanged());
    ASSERT_EQ(dialogs.texts("message"), QStringList{"File open error !"});
    EXPECT_TRUE(dialogs.shown.back().detail.startsWith("/proc/self/mem: "))
        << dialogs.shown.back().detail.toStdString();
    // And the window still edits and loads.
    const QString name = dir.filePath("ok.fnc");
    writeFile(name, "N9\r\n");
    EXPECT_TRUE(w->LoadFile(name));
    EXPECT_EQ(w->Text(), "N9\r");
    EXPECT_FALSE(w->IsChanged());
}

// --- Window, colours, menu ---------------------------------------------------

TEST_F(EditorWindowTest, TransferStatesColourTheTextArea)
{
    EditorWindow *w = makeWindow();
    const QColor base = w->palette().color(QPalette::Base);
    const QColor text = w->palette().color(QPalette::Text);
    EXPECT_EQ(w->Editor->backgroundColour(), base);

    struct Row {
        int state;
        QColor background, foreground;
    };
    for (const Row &row :
         {Row{tsSending, QColor(0, 128, 128), Qt::white},
          Row{tsReceiving, QColor(128, 0, 128), Qt::white}, Row{tsIdle, base, text}}) {
        w->SetTransferState(row.state);
        EXPECT_EQ(w->Editor->backgroundColour(), row.background) << row.state;
        EXPECT_EQ(w->Editor->textColour(), row.foreground) << row.state;
        EXPECT_EQ(
            QColor(QRgb(w->Editor->SendScintilla(QsciScintillaBase::SCI_STYLEGETBACK, 0UL))).rgb() &
                0xffffff,
            qRgb(row.background.blue(), row.background.green(), row.background.red()) & 0xffffff);
    }
    w->SetTransferState(tsSending);
    w->SetTransferState(7);
    EXPECT_EQ(w->TransferState(), tsSending);
    EXPECT_EQ(w->Editor->backgroundColour(), QColor(0, 128, 128));
}

TEST_F(EditorWindowTest, PopupHasTheSevenItemsAndFiresTheEvents)
{
    EditorWindow *w = makeWindow();
    QStringList captions;
    for (QAction *a : w->PopUp->actions())
        captions << a->text();
    EXPECT_EQ(captions, (QStringList{"&Open...", "&Save", "Clear editor", "&Copy", "&Paste",
                                     "&Send ---> RS232  ", "&Receive <--- RS232"}));

    // Without handlers the items do nothing.
    w->OpenItem->trigger();
    w->SendItem->trigger();
    w->ReceiveItem->trigger();

    QStringList fired;
    w->OnReOpen = [&](QObject *s) { fired << "reopen" << (s == w ? "me" : "other"); };
    w->OnSendClick = [&](QObject *s) { fired << "send" << (s == w ? "me" : "other"); };
    w->OnReceiveClick = [&](QObject *s) { fired << "receive" << (s == w ? "me" : "other"); };
    w->OpenItem->trigger();
    w->SendItem->trigger();
    w->ReceiveItem->trigger();
    EXPECT_EQ(fired, (QStringList{"reopen", "me", "send", "me", "receive", "me"}));

    w->SetText("N10\r");
    w->ClearItem->trigger();
    EXPECT_EQ(w->Text(), "");
}

TEST_F(EditorWindowTest, PopupSaveSavesUnderTheCaption)
{
    EditorWindow *w = makeWindow();
    const QString name = dir.filePath("job.fnl");
    w->setWindowTitle(name);
    w->SetText("N10\r");
    w->SaveItem->trigger();
    EXPECT_EQ(readFile(name), "N10\r\n");
}

TEST_F(EditorWindowTest, OpeningThePopupBringsTheWindowToTheFront)
{
    EditorWindow *first = makeWindow();
    EditorWindow *second = makeWindow();
    area.setActiveSubWindow(second);
    emit first->Editor->customContextMenuRequested(QPoint(5, 5));
    EXPECT_EQ(area.activeSubWindow(), first);
    first->PopUp->hide();
}

TEST_F(EditorWindowTest, CopyAndPasteKeepBytesAndPastedLineEndsBecomeCr)
{
    EditorWindow *w = makeWindow();
    QApplication::clipboard()->setText(QString::fromLatin1("A\nB\r\nC\xe9"));
    w->PasteItem->trigger();
    EXPECT_EQ(w->Text(), "A\rB\rC\xe9");

    w->Editor->SendScintilla(QsciScintillaBase::SCI_SETSEL, 2UL, 5L);
    w->CopyItem->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), QString::fromLatin1("B\rC"));
}

TEST_F(EditorWindowTest, TypedLineFeedStartsALineWithCr)
{
    EditorWindow *w = makeWindow();
    w->Editor->setFocus();
    QKeyEvent ctrlJ(QEvent::KeyPress, Qt::Key_J, Qt::ControlModifier, QStringLiteral("\n"));
    QApplication::sendEvent(w->Editor, &ctrlJ);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QApplication::sendEvent(w->Editor, &enter);
    EXPECT_EQ(w->Text(), "\r\r");
}

// Alt with a letter opens the main window's menus; the text area must
// neither claim the key nor type the letter.
TEST_F(EditorWindowTest, AltWithALetterIsLeftToTheMenus)
{
    EditorWindow *w = makeWindow();
    QKeyEvent overrideAltF(QEvent::ShortcutOverride, Qt::Key_F, Qt::AltModifier, "f");
    overrideAltF.ignore();
    QApplication::sendEvent(w->Editor, &overrideAltF);
    EXPECT_FALSE(overrideAltF.isAccepted());
    QKeyEvent altF(QEvent::KeyPress, Qt::Key_F, Qt::AltModifier, "f");
    QApplication::sendEvent(w->Editor, &altF);
    EXPECT_EQ(w->Text(), "");
    // Plain letters and Ctrl shortcuts are the editor's as before.
    QKeyEvent f(QEvent::KeyPress, Qt::Key_F, Qt::NoModifier, "f");
    QApplication::sendEvent(w->Editor, &f);
    EXPECT_EQ(w->Text(), "f");
    QKeyEvent overrideCtrlC(QEvent::ShortcutOverride, Qt::Key_C, Qt::ControlModifier, "\x03");
    overrideCtrlC.ignore();
    QApplication::sendEvent(w->Editor, &overrideCtrlC);
    EXPECT_TRUE(overrideCtrlC.isAccepted());
}

TEST_F(EditorWindowTest, TextAreaScrollsOnlyVertically)
{
    EditorWindow *w = makeWindow();
    EXPECT_EQ(w->objectName(), "InputWin");
    EXPECT_EQ(makeWindow()->objectName(), "InputWin_1");
    EXPECT_EQ(w->Editor->objectName(), "Editor");
    EXPECT_EQ(w->windowTitle(), "Input Window");

    EXPECT_TRUE(w->Editor->wordWrapActive());
    EXPECT_EQ(w->Editor->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(w->Editor->SendScintilla(QsciScintillaBase::SCI_GETEOLMODE),
              QsciScintillaBase::SC_EOL_CR);
    EXPECT_EQ(w->Editor->SendScintilla(QsciScintillaBase::SCI_GETCODEPAGE), 0);
    // No margin but the line numbers' while nothing is being sent.
    for (int margin = 1; margin < 5; ++margin)
        EXPECT_EQ(w->Editor->SendScintilla(QsciScintillaBase::SCI_GETMARGINWIDTHN, margin), 0);
}

TEST_F(EditorWindowTest, BigProgramsStayUnwrappedSoTheCaretNeverWaitsForWrapping)
{
    QByteArray file;
    for (int i = 0; i <= ProgramEditor::wrapLineLimit(); ++i)
        file.append("N" + QByteArray::number(i) + " G01 X1\r\n");
    writeFile(dir.filePath("big.fnc"), file);
    writeFile(dir.filePath("small.fnc"), "N1\r\n");

    EditorWindow *w = makeWindow();
    w->LoadFile(dir.filePath("big.fnc"));
    EXPECT_FALSE(w->Editor->wordWrapActive());
    EXPECT_NE(w->Editor->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    w->LoadFile(dir.filePath("small.fnc"));
    EXPECT_TRUE(w->Editor->wordWrapActive());
}

// Lines narrower than the window need no wrapping work from the control;
// a line that does not fit is wrapped however it came: received, typed,
// or made too wide by a narrower window.
TEST_F(EditorWindowTest, EveryLineThatDoesNotFitIsWrappedHoweverItCame)
{
    EditorWindow *w = makeWindow();
    w->resize(420, 300);
    ProgramEditor *e = w->Editor;
    const auto displayRows = [e](int line) {
        return e->SendScintilla(QsciScintillaBase::SCI_WRAPCOUNT, line);
    };
    const QByteArray wide = QByteArray("G01 X100.000 ").repeated(12); // ~156 characters
    const QByteArray narrow = "N10 G01 X1\rN20 G01 X2\r";

    w->SetText(narrow);
    EXPECT_TRUE(e->wordWrapActive());
    EXPECT_FALSE(e->controlWraps());
    EXPECT_EQ(e->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    // Received.
    w->AddReceivedText("N30\r" + wide + "\r");
    w->ShowReceivedLines();
    EXPECT_TRUE(e->controlWraps());
    EXPECT_TRUE(waitUntil([&] { return displayRows(3) > 1; }));
    EXPECT_EQ(displayRows(2), 1);

    // Typed into a text whose lines all fit.
    w->SetText(narrow);
    ASSERT_FALSE(e->controlWraps());
    e->setFocus();
    e->setCaret(e->lineEnd(0));
    for (const char c : wide) {
        QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(QLatin1Char(c)));
        QApplication::sendEvent(e, &key);
    }
    EXPECT_TRUE(waitUntil([&] { return e->controlWraps() && displayRows(0) > 1; }));

    // A window made narrower than a line.
    w->SetText("N10 " + QByteArray("X1 ").repeated(12) + "\r"); // 40 characters
    ASSERT_FALSE(e->controlWraps()) << "the line fits the window at first";
    w->resize(150, 300);
    EXPECT_TRUE(waitUntil([&] { return e->controlWraps() && displayRows(0) > 1; }));

    // Emptied, the window needs no wrapping work again.
    e->clearText();
    EXPECT_FALSE(e->controlWraps());
    EXPECT_TRUE(e->wordWrapActive());
}

// After each batch the text area shows exactly what a full repaint
// draws, though only the new lines were drawn: those already on screen
// were moved up with the text.
TEST_F(EditorWindowTest, ReceivedBatchesLeaveTheScreenAsAFullRepaintDrawsIt)
{
    EditorWindow *w = makeWindow();
    w->resize(420, 240);
    ProgramEditor *e = w->Editor;
    // A blinking caret would make two pictures differ by when they were taken.
    e->SendScintilla(QsciScintillaBase::SCI_SETCARETSTYLE, QsciScintillaBase::CARETSTYLE_INVISIBLE);
    QApplication::processEvents();
    QWidget *text = e->viewport();
    const auto onScreen = [&] {
        QApplication::processEvents(); // the repaint of what changed
        const QPoint at = text->mapTo(&area, QPoint(0, 0));
        return area.screen()
            ->grabWindow(area.winId(), at.x(), at.y(), text->width(), text->height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    };
    const auto drawnWhole = [&] {
        return text->grab().toImage().convertToFormat(QImage::Format_RGB32);
    };

    int n = 0;
    long scrolledTo = 0;
    for (int round = 0; round < 40; ++round) {
        if (round == 25) {
            scrolledTo = e->SendScintilla(QsciScintillaBase::SCI_GETFIRSTVISIBLELINE);
            e->setCaret(0); // the user went to the top: the view stays there
        }
        QByteArray batch;
        for (int i = 0; i <= round % 4; ++i)
            batch +=
                "N" + QByteArray::number(n += 10) + " G01 X" + QByteArray::number(round) + "\r";
        w->AddReceivedText(batch);
        w->ShowReceivedLines();
        ASSERT_FALSE(e->controlWraps());
        const QImage shown = onScreen();
        ASSERT_FALSE(shown.isNull());
        ASSERT_EQ(shown, drawnWhole())
            << "after round " << round << ", top line "
            << e->SendScintilla(QsciScintillaBase::SCI_GETFIRSTVISIBLELINE);
    }
    EXPECT_GT(scrolledTo, 10L) << "the rounds before the caret went home scrolled the text";
}

TEST_F(EditorWindowTest, FontSizeSetsTheTextAreaSize)
{
    EditorWindow *w = makeWindow();
    w->SetTextSize(12);
    EXPECT_EQ(w->FontSize(), 12);
    EXPECT_EQ(w->Editor->SendScintilla(QsciScintillaBase::SCI_STYLEGETSIZE, 0UL), 12);
    // The transfer colours keep the size.
    w->SetTransferState(tsSending);
    EXPECT_EQ(w->Editor->SendScintilla(QsciScintillaBase::SCI_STYLEGETSIZE, 0UL), 12);
}

TEST_F(EditorWindowTest, PrintsTheWholeTextAsOneTitledJob)
{
    if (QProcess::execute("pdftotext", {"-v"}) < 0)
        GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    EditorWindow *w = makeWindow();
    w->setWindowTitle("/parts/JOB 7.fnc");
    QByteArray text;
    for (int i = 1; i <= 150; ++i) // more than a page
        text.append("N" + QByteArray::number(i * 10) + " G01 X" + QByteArray::number(i) + "\r");
    w->SetText(text);
    w->SetTransferState(tsSending); // printed black on white all the same

    const QString pdf = dir.filePath("out.pdf");
    {
        QPrinter printer;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        w->Print(printer);
    }
    QProcess info;
    info.start("pdfinfo", {pdf});
    ASSERT_TRUE(info.waitForFinished());
    const QString meta = QString::fromLocal8Bit(info.readAllStandardOutput());
    EXPECT_TRUE(meta.contains(QRegularExpression("Title:\\s+/parts/JOB 7.fnc")))
        << meta.toStdString();
    EXPECT_TRUE(meta.contains(QRegularExpression("Pages:\\s+[2-9]"))) << meta.toStdString();

    QProcess toText;
    toText.start("pdftotext", {"-layout", pdf, "-"});
    ASSERT_TRUE(toText.waitForFinished());
    const QStringList printed = QString::fromLatin1(toText.readAllStandardOutput())
                                    .split(QRegularExpression("[\\n\\f]"), Qt::SkipEmptyParts);
    QStringList expected = QString::fromLatin1(text).split('\r', Qt::SkipEmptyParts);
    QStringList trimmed;
    for (const QString &l : printed)
        if (!l.trimmed().isEmpty())
            trimmed << l.trimmed();
    EXPECT_EQ(trimmed, expected);
}

} // namespace
