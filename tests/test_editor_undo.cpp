// Undo and redo in an editor window, driven by its keys: each kind of edit
// undoes in one step, undoing back to the saved text clears the changed
// mark, a received program is one step, and a load leaves nothing to undo.
#include "doubles/scripted_dialogs.h"
#include "editor/editor_window.h"
#include "editor/program_editor.h"
#include "settings/startup_paths.h"
#include "support/temp_dir.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QMdiArea>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace testsupport;

namespace
{

class EditorUndoTest : public ::testing::Test
{
protected:
    EditorUndoTest()
        : startupPaths(
              std::make_unique<StartupPaths>(QDir(dir.path()).filePath(QStringLiteral("kescomm"))))
    {
        area.resize(800, 600);
        area.show();
    }

    // A window holding a loaded program, as File > Open leaves it.
    EditorWindow *loadedWindow(const QByteArray &fileText)
    {
        const QString name = dir.filePath("part.fnc");
        QFile f(name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(fileText);
        f.close();
        auto *w = new EditorWindow;
        area.addSubWindow(w);
        w->show();
        EXPECT_TRUE(w->LoadFile(name));
        w->Editor->setFocus();
        return w;
    }

    static void key(EditorWindow *w, Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QTest::keyClick(w->Editor, k, mods);
    }
    static void undoKey(EditorWindow *w) { key(w, Qt::Key_Z, Qt::ControlModifier); }
    static void redoKey(EditorWindow *w) { key(w, Qt::Key_Y, Qt::ControlModifier); }

    ScopedTempDir dir;
    ScriptedDialogs dialogs;
    std::unique_ptr<StartupPaths> startupPaths;
    QMdiArea area;
};

struct EditCase {
    const char *what;
    std::function<void(EditorWindow *)> edit;
    QByteArray after;
};
void PrintTo(const EditCase &c, std::ostream *os)
{
    *os << c.what;
}

class EachEditKind : public EditorUndoTest, public ::testing::WithParamInterface<EditCase>
{
};

// Ctrl+Z takes the edit back whole and the "*" goes; Ctrl+Y brings both
// back.
TEST_P(EachEditKind, UndoesInOneStepBackToTheSavedText)
{
    const QByteArray saved = "N10 G00 X0\rN20 T12 M06\r";
    EditorWindow *w = loadedWindow("N10 G00 X0\r\nN20 T12 M06\r\n");
    ASSERT_EQ(w->Text(), saved);
    GetParam().edit(w);
    ASSERT_EQ(w->Text(), GetParam().after);
    EXPECT_TRUE(w->IsChanged());
    EXPECT_TRUE(w->windowTitle().startsWith('*'));

    undoKey(w);
    EXPECT_EQ(w->Text(), saved);
    EXPECT_FALSE(w->IsChanged());
    EXPECT_FALSE(w->windowTitle().startsWith('*'));
    EXPECT_FALSE(w->Editor->isUndoAvailable());

    redoKey(w);
    EXPECT_EQ(w->Text(), GetParam().after);
    EXPECT_TRUE(w->IsChanged());
    EXPECT_TRUE(w->windowTitle().startsWith('*'));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, EachEditKind,
    ::testing::Values(EditCase{"typed_line",
                               [](EditorWindow *w) {
                                   QTest::keyClick(w->Editor, Qt::Key_End, Qt::ControlModifier);
                                   QTest::keyClicks(w->Editor, "M30");
                                   QTest::keyClick(w->Editor, Qt::Key_Return);
                               },
                               "N10 G00 X0\rN20 T12 M06\rM30\r"},
                      EditCase{"backspaces",
                               [](EditorWindow *w) {
                                   w->Editor->setCaret(10); // after "X0"
                                   QTest::keyClick(w->Editor, Qt::Key_Backspace);
                                   QTest::keyClick(w->Editor, Qt::Key_Backspace);
                               },
                               "N10 G00 \rN20 T12 M06\r"},
                      EditCase{"pasted_over_a_selection",
                               [](EditorWindow *w) {
                                   QApplication::clipboard()->setText("N15 G01 Y5\nN16 ");
                                   w->Editor->selectRange(11, 15); // "N20 "
                                   QTest::keyClick(w->Editor, Qt::Key_V, Qt::ControlModifier);
                               },
                               "N10 G00 X0\rN15 G01 Y5\rN16 T12 M06\r"},
                      EditCase{"cut_all",
                               [](EditorWindow *w) {
                                   QTest::keyClick(w->Editor, Qt::Key_A, Qt::ControlModifier);
                                   QTest::keyClick(w->Editor, Qt::Key_X, Qt::ControlModifier);
                               },
                               ""},
                      EditCase{"clear_editor_from_the_pop_up",
                               [](EditorWindow *w) { w->ClearItem->trigger(); }, ""},
                      EditCase{"a_grouped_edit",
                               [](EditorWindow *w) {
                                   // What a command changing many places does (renumbering).
                                   w->Editor->beginUndoStep();
                                   w->Editor->replaceRange(12, 14, "30", 2);
                                   w->Editor->replaceRange(1, 3, "05", 2);
                                   w->Editor->endUndoStep();
                               },
                               "N05 G00 X0\rN30 T12 M06\r"}),
    [](const ::testing::TestParamInfo<EditCase> &p) { return p.param.what; });

// Saved in between: undoing past the save marks the text changed again,
// redoing back to it clears the mark.
TEST_F(EditorUndoTest, TheMarkFollowsTheLastSaveNotTheLoad)
{
    EditorWindow *w = loadedWindow("N1\r\n");
    QTest::keyClick(w->Editor, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(w->Editor, "N2");
    ASSERT_TRUE(w->SaveFile(w->Caption()));
    EXPECT_FALSE(w->IsChanged());
    undoKey(w);
    EXPECT_EQ(w->Text(), "N1\r");
    EXPECT_TRUE(w->IsChanged());
    redoKey(w);
    EXPECT_EQ(w->Text(), "N1\rN2");
    EXPECT_FALSE(w->IsChanged());
    // A new edit after undoing past the save point: the saved text is no
    // longer in the history, so nothing undoes back to unchanged.
    undoKey(w);
    QTest::keyClicks(w->Editor, "X");
    undoKey(w);
    EXPECT_EQ(w->Text(), "N1\r");
    EXPECT_TRUE(w->IsChanged());
}

// A recovered text is changed whatever its history says.
TEST_F(EditorUndoTest, AMarkSetFromOutsideSurvivesUndo)
{
    EditorWindow *w = loadedWindow("N1\r\n");
    w->Editor->setChanged(true);
    QTest::keyClicks(w->Editor, "X");
    undoKey(w);
    EXPECT_EQ(w->Text(), "N1\r");
    EXPECT_TRUE(w->IsChanged());
    EXPECT_TRUE(w->windowTitle().startsWith('*'));
}

TEST_F(EditorUndoTest, ALoadLeavesNothingToUndo)
{
    EditorWindow *w = loadedWindow("N1\r\n");
    QTest::keyClicks(w->Editor, "X");
    ASSERT_TRUE(w->Editor->isUndoAvailable());
    // Loading over an edited text, and text set as the window's own.
    const QString other = dir.filePath("other.fnc");
    QFile f(other);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("N7\r\nN8\r\n");
    f.close();
    ASSERT_TRUE(w->LoadFile(other));
    EXPECT_FALSE(w->Editor->isUndoAvailable());
    undoKey(w);
    EXPECT_EQ(w->Text(), "N7\rN8\r");
    EXPECT_FALSE(w->IsChanged());

    w->SetText("N9\r");
    EXPECT_FALSE(w->Editor->isUndoAvailable());
    undoKey(w);
    EXPECT_EQ(w->Text(), "N9\r");
    EXPECT_FALSE(w->IsChanged());
}

// A program received in many batches (and a partial line the timer put on
// a line of its own) goes in one step; what the user typed before and
// after it are steps of their own.
TEST_F(EditorUndoTest, AReceivedProgramIsOneStep)
{
    EditorWindow *w = loadedWindow("N1\r\n");
    QTest::keyClick(w->Editor, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(w->Editor, "T1");
    QTest::keyClick(w->Editor, Qt::Key_Return);
    QByteArray program;
    for (int n = 10; n < 2010; n += 10) {
        const QByteArray line = "N" + QByteArray::number(n) + " G01 X" + QByteArray::number(n);
        program += line + '\r';
        w->AddReceivedText(line + "\r\n");
        w->ShowReceivedLines(); // each line a batch of its own
    }
    w->AddReceivedText("M30");
    w->TimerTimer();
    w->ShowReceivedLines();
    program += "M30\r";
    ASSERT_EQ(w->Text(), "N1\rT1\r" + program);
    QTest::keyClick(w->Editor, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(w->Editor, "%");

    undoKey(w);
    EXPECT_EQ(w->Text(), "N1\rT1\r" + program);
    undoKey(w);
    EXPECT_EQ(w->Text(), "N1\rT1\r");
    EXPECT_TRUE(w->IsChanged());
    undoKey(w);
    EXPECT_EQ(w->Text(), "N1\r");
    EXPECT_FALSE(w->IsChanged());
    redoKey(w);
    redoKey(w);
    EXPECT_EQ(w->Text(), "N1\rT1\r" + program);
}

} // namespace
