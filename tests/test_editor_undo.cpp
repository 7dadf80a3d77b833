// Undo and redo in an editor window, driven by its keys: each kind of edit
// undoes in one step, undoing back to the saved text clears the changed
// mark, a received program is one step, and a load leaves nothing to undo.
// Replace All and renumbering keep a compact edit list of their own as their
// step: it undoes and redoes among the control's steps by every key and the
// pop-up menu, and goes when the history can no longer reach it.
#include "doubles/scripted_dialogs.h"
#include "editor/editor_search.h"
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
#include <QMenu>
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

    undoKey(w);
    EXPECT_EQ(w->Text(), saved);
    EXPECT_FALSE(w->IsChanged());
    EXPECT_FALSE(w->windowTitle().startsWith('*'));
}

SearchQuery plain(const char *pattern)
{
    SearchQuery q;
    q.pattern = pattern;
    q.matchCase = true;
    return q;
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
                               "N05 G00 X0\rN30 T12 M06\r"},
                      EditCase{
                          "replace_all_plain",
                          [](EditorWindow *w) { EditorSearch::replaceAll(*w, plain("0"), "00"); },
                          "N100 G0000 X00\rN200 T12 M006\r"},
                      EditCase{"replace_all_regex_to_nothing",
                               [](EditorWindow *w) {
                                   SearchQuery q = plain("^N[0-9]+ ");
                                   q.regularExpression = true;
                                   EditorSearch::replaceAll(*w, q, "");
                               },
                               "G00 X0\rT12 M06\r"},
                      EditCase{"an_edit_list_per_line",
                               [](EditorWindow *w) {
                                   // What renumbering does.
                                   w->Editor->replaceEdits(
                                       TextEdits::between(w->Text(), "N1 G00 X0\rN2 T12 M06\r"), 0);
                               },
                               "N1 G00 X0\rN2 T12 M06\r"}),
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

// The keys a user may press for undo and redo, and the pop-up menu: a
// Replace All between typing before and after it undoes and redoes as one
// step in its place, and the mark follows the saved text.
struct UndoWay {
    const char *what;
    std::function<void(EditorWindow *)> undo, redo;
};
void PrintTo(const UndoWay &c, std::ostream *os)
{
    *os << c.what;
}

void popUpItem(EditorWindow *w, const QString &caption)
{
    std::unique_ptr<QMenu> menu(w->Editor->createStandardContextMenu());
    for (QAction *a : menu->actions()) {
        if (a->text() == caption) {
            ASSERT_TRUE(a->isEnabled()) << caption.toStdString();
            a->trigger();
            return;
        }
    }
    ADD_FAILURE() << "no " << caption.toStdString() << " in the pop-up menu";
}

class EachUndoWay : public EditorUndoTest, public ::testing::WithParamInterface<UndoWay>
{
};

TEST_P(EachUndoWay, ReplaceAllIsOneStepAmongTheTyping)
{
    const QByteArray saved = "N10 G02 X1\rN20 G02 X2\rN30 G01 X3\r";
    EditorWindow *w = loadedWindow(saved);
    QTest::keyClick(w->Editor, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(w->Editor, "M30");
    const QByteArray typed = saved + "M30";
    ASSERT_EQ(EditorSearch::replaceAll(*w, plain("G02"), "G03"), 2);
    const QByteArray replaced = "N10 G03 X1\rN20 G03 X2\rN30 G01 X3\rM30";
    ASSERT_EQ(w->Text(), replaced);
    QTest::keyClick(w->Editor, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(w->Editor, Qt::Key_Return);
    QTest::keyClicks(w->Editor, "%");
    const QByteArray last = replaced + "\r%";
    ASSERT_EQ(w->Text(), last);

    const struct {
        bool undo;
        QByteArray text;
        bool changed;
    } steps[] = {{true, replaced, true}, {true, typed, true},     {true, saved, false},
                 {false, typed, true},   {false, replaced, true}, {false, last, true},
                 {true, replaced, true}, {true, typed, true},     {false, replaced, true}};
    int n = 0;
    for (const auto &step : steps) {
        SCOPED_TRACE(n++);
        (step.undo ? GetParam().undo : GetParam().redo)(w);
        EXPECT_EQ(w->Text(), step.text);
        EXPECT_EQ(w->IsChanged(), step.changed);
        EXPECT_EQ(w->windowTitle().startsWith('*'), step.changed);
    }
    EXPECT_EQ(w->Editor->keptEditLists(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, EachUndoWay,
    ::testing::Values(
        UndoWay{
            "ctrl_z_ctrl_y",
            [](EditorWindow *w) { QTest::keyClick(w->Editor, Qt::Key_Z, Qt::ControlModifier); },
            [](EditorWindow *w) { QTest::keyClick(w->Editor, Qt::Key_Y, Qt::ControlModifier); }},
        UndoWay{
            "alt_backspace_ctrl_shift_z",
            [](EditorWindow *w) { QTest::keyClick(w->Editor, Qt::Key_Backspace, Qt::AltModifier); },
            [](EditorWindow *w) {
                QTest::keyClick(w->Editor, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
            }},
        UndoWay{"pop_up_menu", [](EditorWindow *w) { popUpItem(w, QStringLiteral("&Undo")); },
                [](EditorWindow *w) { popUpItem(w, QStringLiteral("&Redo")); }}),
    [](const ::testing::TestParamInfo<UndoWay> &p) { return p.param.what; });

// Undone, Replace All leaves the caret after the first place it changed,
// nothing selected, as the control's own undo does.
TEST_F(EditorUndoTest, UndoLeavesTheCaretAfterTheFirstPlaceChanged)
{
    EditorWindow *w = loadedWindow("N10 G0 X1\rN20 G02 X2\rN30 G02 X3\r");
    w->Editor->selectRange(0, 3);
    ASSERT_EQ(EditorSearch::replaceAll(*w, plain("G02"), "G2"), 2);
    undoKey(w);
    EXPECT_EQ(w->Editor->caretPosition(), 17); // after the first "G02"
    EXPECT_EQ(w->Editor->anchorPosition(), 17);
    redoKey(w);
    EXPECT_EQ(w->Editor->caretPosition(), 16); // after the first "G2"
    EXPECT_EQ(w->Editor->anchorPosition(), 16);
}

// Saved after Replace All: undoing it marks the text changed, redoing
// clears the mark again.
TEST_F(EditorUndoTest, TheSavePointCanLieAfterAnEditList)
{
    EditorWindow *w = loadedWindow("G02 X1\r\n");
    EditorSearch::replaceAll(*w, plain("G02"), "G03");
    ASSERT_TRUE(w->SaveFile(w->Caption()));
    EXPECT_FALSE(w->IsChanged());
    undoKey(w);
    EXPECT_EQ(w->Text(), "G02 X1\r");
    EXPECT_TRUE(w->IsChanged());
    EXPECT_TRUE(w->windowTitle().startsWith('*'));
    redoKey(w);
    EXPECT_EQ(w->Text(), "G03 X1\r");
    EXPECT_FALSE(w->IsChanged());
    EXPECT_FALSE(w->windowTitle().startsWith('*'));
}

// An edit list is freed as soon as the history can no longer reach it: a
// change after undoing it, a load, text set as the window's own. What is
// still reachable stays.
TEST_F(EditorUndoTest, EditListsGoWhenTheHistoryDropsTheirSteps)
{
    EditorWindow *w = loadedWindow("G02 X1\rG02 X2\r");
    EditorSearch::replaceAll(*w, plain("G02"), "G03");
    EditorSearch::replaceAll(*w, plain("X"), "U");
    EXPECT_EQ(w->Editor->keptEditLists(), 2);
    EXPECT_GT(w->Editor->keptEditListBytes(), 0);
    undoKey(w);
    EXPECT_EQ(w->Editor->keptEditLists(), 2); // it can be redone
    QTest::keyClicks(w->Editor, "Y");
    EXPECT_EQ(w->Editor->keptEditLists(), 1);
    EXPECT_FALSE(w->Editor->isRedoAvailable());
    undoKey(w);
    undoKey(w);
    EXPECT_EQ(w->Text(), "G02 X1\rG02 X2\r");
    EXPECT_FALSE(w->IsChanged());
    redoKey(w);
    EXPECT_EQ(w->Text(), "G03 X1\rG03 X2\r");

    // Received text after an undone edit list is a change as well.
    undoKey(w);
    w->AddReceivedText("M30\r\n");
    w->ShowReceivedLines();
    EXPECT_EQ(w->Editor->keptEditLists(), 0);
    EXPECT_EQ(w->Editor->keptEditListBytes(), 0);

    EditorSearch::replaceAll(*w, plain("G02"), "G03");
    w->SetText("N1\r");
    EXPECT_EQ(w->Editor->keptEditLists(), 0);
    EditorSearch::replaceAll(*w, plain("N1"), "N2");
    const QString other = dir.filePath("other.fnc");
    QFile f(other);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("N7\r\n");
    f.close();
    ASSERT_TRUE(w->LoadFile(other));
    EXPECT_EQ(w->Editor->keptEditLists(), 0);
    undoKey(w);
    EXPECT_EQ(w->Text(), "N7\r");
}

// A program received after Replace All is a step of its own.
TEST_F(EditorUndoTest, AReceivedProgramAfterAnEditListIsAStepOfItsOwn)
{
    EditorWindow *w = loadedWindow("G02 X1\r");
    EditorSearch::replaceAll(*w, plain("G02"), "G03");
    for (int n = 1; n <= 50; ++n) {
        w->AddReceivedText("N" + QByteArray::number(n) + "\r\n");
        w->ShowReceivedLines();
    }
    undoKey(w);
    EXPECT_EQ(w->Text(), "G03 X1\r");
    undoKey(w);
    EXPECT_EQ(w->Text(), "G02 X1\r");
    EXPECT_FALSE(w->IsChanged());
}

// A thousand places cost the list a few bytes each, the plain text kept
// once: the control's own history would keep two heap blocks per place.
TEST_F(EditorUndoTest, AnEditListCostsAFewBytesAPlace)
{
    QByteArray program;
    for (int n = 0; n < 1000; ++n)
        program += "N" + QByteArray::number(n) + " G02 X1\r";
    EditorWindow *w = loadedWindow(program);
    ASSERT_EQ(EditorSearch::replaceAll(*w, plain("G02"), "G03"), 1000);
    EXPECT_LT(w->Editor->keptEditListBytes(), 8 * 1000);
    undoKey(w);
    EXPECT_EQ(w->Text(), program);
}

} // namespace
