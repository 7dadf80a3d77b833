// The editor's commands as the user reaches them through the main window:
// the Edit menu and its keys, the Find and Replace dialog, Go to, Renumber
// and Remove Block Numbers (each undone back to the saved text), Setup's
// Line Numbers and G-code Colours with their settings keys, Window >
// Compare, the program facts, and Help.
#include "editor/compare_window.h"
#include "editor/editor_window.h"
#include "editor/find_replace_dialog.h"
#include "editor/go_to_dialog.h"
#include "editor/program_editor.h"
#include "editor/renumber_dialog.h"
#include "shell/edit_commands.h"
#include "shell/help_commands.h"
#include "shell/transfer_commands.h"
#include "support/main_window_fixture.h"
#include "support/named.h"
#include "support/wait.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTextBrowser>
#include <gtest/gtest.h>

using testsupport::MainWindowFixture;
using testsupport::named;

namespace
{

// Drives the editing commands through menu actions, synthetic key presses and dialog buttons, then
// checks the resulting text, caret, window title and notes. The fixture's editorWith opens an
// editor with a known saved text, starting the main window if the test has not done so. A test
// then triggers an item or presses a key, finds the dialog it opens by object name, fills in the
// fields and clicks. Find and Replace, Go to and Renumber run from tables of cases, one fresh
// fixture per row. Text lines in the editors end in CR, which counts in the character positions
// expected here.
class EditCommandsTest : public MainWindowFixture
{
protected:
    // An editor holding `text` as its saved text, active, its text area
    // with the keyboard focus.
    EditorWindow *editorWith(const QByteArray &text, bool typing = false)
    {
        // Started on demand only, so a test can write the settings file or call start() itself
        // first, and can call this again to open a second editor in the same window.
        if (!mainForm())
            start();
        mainForm()->FileNew();
        EditorWindow *win = mainForm()->documents().ActiveEditor();
        win->SetText(text);
        // Shortcuts and keyboard focus depend on the window being active, and activation arrives
        // asynchronously, so it is waited for before the focus is set. Tests that only trigger
        // actions can leave this out.
        if (typing) {
            mainForm()->activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(mainForm()));
            win->Editor->setFocus();
        }
        // Brings the enabled state of the Edit items up to date with the new text at once.
        // QAction::trigger does nothing on a disabled item, so a stale state would make a later
        // trigger a silent no-op.
        mainForm()->edits().UpdateItems();
        return win;
    }
    QAction *item(const char *name) const { return named<QAction>(mainForm(), name); }
    // This is the main window's label. The Find and Go to dialogs carry notes of their own,
    // FindNote and GoToNote, which are looked up separately.
    QString note() const { return named<QLabel>(mainForm(), "EditNote")->text(); }
    FindReplaceDialog *findDialog() const
    {
        return named<FindReplaceDialog>(mainForm(), "FindDialog");
    }
};

// Sends one key press and release to the widget. QTest offers the press to the shortcuts first, so
// a menu key can fire its action before the widget sees it. Only the first chord of the sequence
// is used, which suffices for the single-chord keys here.
void press(QWidget *w, const QKeySequence &key)
{
    const QKeyCombination k = key[0];
    QTest::keyClick(w, k.key(), k.keyboardModifiers());
}

// Checks the menu order, the keys and the enabled state in two phases: first with only the monitor
// windows, where each listed entry must be disabled, then with an editor open.
TEST_F(EditCommandsTest, TheEditMenuStandsAfterFileWithTheUsualKeys)
{
    start();
    QStringList menus;
    for (QAction *a : mainForm()->menuBar()->actions())
        menus << a->text();
    // The list is compared in order, so adding or moving a top-level menu means changing this line
    // as well.
    EXPECT_EQ(menus, (QStringList{"&File", "&Edit", "&Setup", "&Window", "&Help"}));
    const struct {
        const char *name;
        QList<QKeySequence> keys;
    } entries[] = {
        {"EditUndoItem", {QKeySequence(Qt::CTRL | Qt::Key_Z)}},
        {"EditRedoItem",
         {QKeySequence(Qt::CTRL | Qt::Key_Y), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)}},
        {"EditCutItem", {QKeySequence(Qt::CTRL | Qt::Key_X)}},
        {"EditCopyItem", {QKeySequence(Qt::CTRL | Qt::Key_C)}},
        {"EditPasteItem", {QKeySequence(Qt::CTRL | Qt::Key_V)}},
        {"EditSelectAllItem", {QKeySequence(Qt::CTRL | Qt::Key_A)}},
        {"EditFindItem", {QKeySequence(Qt::CTRL | Qt::Key_F)}},
        {"EditFindNextItem", {QKeySequence(Qt::Key_F3)}},
        {"EditFindPreviousItem", {QKeySequence(Qt::SHIFT | Qt::Key_F3)}},
        {"EditReplaceItem", {QKeySequence(Qt::CTRL | Qt::Key_H)}},
        {"EditGoToItem", {QKeySequence(Qt::CTRL | Qt::Key_G)}},
        {"EditRenumberItem", {}},
        {"EditRemoveNumbersItem", {}},
    };
    // No key is taken twice, by these or by the window's own.
    QList<QKeySequence> taken;
    // Collected before any editor is opened, since an editor's own SendItem carries F5, the same
    // key as the window's SendKey action.
    for (QAction *a : mainForm()->findChildren<QAction *>()) {
        for (const QKeySequence &k : a->shortcuts()) {
            EXPECT_FALSE(taken.contains(k)) << k.toString().toStdString();
            taken << k;
        }
    }
    for (const auto &e : entries) {
        QAction *a = item(e.name);
        // The lists compare in order as well as content: for Redo, Ctrl+Y has to come first and
        // Ctrl+Shift+Z second.
        EXPECT_EQ(a->shortcuts(), e.keys) << e.name;
        EXPECT_FALSE(a->statusTip().isEmpty()) << e.name;
        EXPECT_TRUE(named<QMenu>(mainForm(), "EditMenu")->actions().contains(a)) << e.name;
        // Nothing to act on: the monitor windows are no editors.
        EXPECT_FALSE(a->isEnabled()) << e.name;
    }
    EditorWindow *win = editorWith("N10 G0 X1\r");
    EXPECT_TRUE(item("EditFindItem")->isEnabled());
    EXPECT_FALSE(item("EditUndoItem")->isEnabled()); // a fresh text: nothing to undo
    win->Editor->setCaret(0);
    // One insertion gives the undo history exactly one step, so a single Undo must enable Redo and
    // disable Undo again.
    win->Editor->insert(QStringLiteral("%"));
    EXPECT_TRUE(item("EditUndoItem")->isEnabled());
    item("EditUndoItem")->trigger();
    EXPECT_TRUE(item("EditRedoItem")->isEnabled());
    EXPECT_FALSE(item("EditUndoItem")->isEnabled());
}

TEST_F(EditCommandsTest, TypingThenTheKeysUndoRedoAndSelectAll)
{
    EditorWindow *win = editorWith("N10 G0\r", true);
    // The caret goes behind the final CR, so the typed M30 becomes a new last line instead of
    // landing in front of N10.
    win->Editor->setCaret(win->Editor->length());
    QTest::keyClicks(win->Editor, "M30");
    EXPECT_TRUE(win->IsChanged());
    // The three typed characters must vanish with one Ctrl+Z, and arriving back at the saved text
    // must also clear the changed state.
    press(win->Editor, QKeySequence(Qt::CTRL | Qt::Key_Z));
    EXPECT_EQ(win->Text(), "N10 G0\r");
    EXPECT_FALSE(win->IsChanged());
    press(win->Editor, QKeySequence(Qt::CTRL | Qt::Key_Y));
    EXPECT_EQ(win->Text(), "N10 G0\rM30");
    press(win->Editor, QKeySequence(Qt::CTRL | Qt::Key_A));
    // Taking the smaller and the larger of anchor and caret leaves open in which direction Select
    // All makes its selection.
    EXPECT_EQ(std::min(win->Editor->anchorPosition(), win->Editor->caretPosition()), 0);
    EXPECT_EQ(std::max(win->Editor->anchorPosition(), win->Editor->caretPosition()),
              win->Editor->length());
}

// What a user types into the Find and Replace dialog, the button pressed,
// and the text that results.
struct ReplaceCase {
    const char *name;
    QByteArray text;
    QString find;
    QString with;
    bool matchCase, wholeWord, regex;
    // A result equal to text marks a row where nothing matches: the editor must then stay
    // unchanged, and the undo part of the test is skipped.
    QByteArray result;
};

// WithParamInterface adds GetParam() to the window fixture, so each row of the table runs as a
// separate test with its own main window.
class ReplaceTable : public EditCommandsTest, public ::testing::WithParamInterface<ReplaceCase>
{
};

// Fills in the dialog from the row and replaces, then walks the history four times: undo by menu,
// redo by key, undo by key, redo by menu. Each move must cover the whole replacement, however many
// hits it had, and the star in the title must follow.
TEST_P(ReplaceTable, ReplaceAllThenUndoBackToTheSavedText)
{
    const ReplaceCase &c = GetParam();
    EditorWindow *win = editorWith(c.text, true);
    item("EditReplaceItem")->trigger();
    FindReplaceDialog *d = findDialog();
    ASSERT_TRUE(d->isVisible());
    EXPECT_TRUE(named<QLineEdit>(d, "ReplaceWith")->isVisible());
    named<QLineEdit>(d, "FindWhat")->setText(c.find);
    named<QLineEdit>(d, "ReplaceWith")->setText(c.with);
    named<QCheckBox>(d, "MatchCase")->setChecked(c.matchCase);
    named<QCheckBox>(d, "WholeWord")->setChecked(c.wholeWord);
    named<QCheckBox>(d, "RegularExpression")->setChecked(c.regex);
    named<QPushButton>(d, "ReplaceAllButton")->click();
    EXPECT_EQ(win->Text(), c.result);
    EXPECT_EQ(win->IsChanged(), c.result != c.text);
    // Replace All is one step, by the menu and by the keys.
    if (c.result == c.text)
        return;
    item("EditUndoItem")->trigger();
    EXPECT_EQ(win->Text(), c.text);
    EXPECT_FALSE(win->IsChanged());
    EXPECT_FALSE(win->windowTitle().startsWith("*"));
    // The dialog is put away and the focus handed back, so that the following keys act on the
    // editor and not on a field of the dialog.
    d->hide();
    win->Editor->setFocus();
    press(win->Editor, QKeySequence(Qt::CTRL | Qt::Key_Y));
    EXPECT_EQ(win->Text(), c.result);
    EXPECT_TRUE(win->windowTitle().startsWith("*"));
    press(win->Editor, QKeySequence(Qt::CTRL | Qt::Key_Z));
    EXPECT_EQ(win->Text(), c.text);
    EXPECT_FALSE(win->windowTitle().startsWith("*"));
    item("EditRedoItem")->trigger();
    EXPECT_EQ(win->Text(), c.result);
    EXPECT_TRUE(win->IsChanged());
}

// In tool_as_text, T1 also matches the start of T12, which gives T72; the whole-word row leaves
// T12 alone. In regex_groups, X1.5 Y2 captures 1.5 and 2, and the swapped references write X2
// Y1.5. The regex_line_start row needs ^ to match after a CR, not just at the start of the text.
// The lambda turns each row's name into the test's suffix, so names must be unique and free of
// spaces.
INSTANTIATE_TEST_SUITE_P(
    Find, ReplaceTable,
    ::testing::Values(ReplaceCase{"tool_whole_word", "T1 M6\rT12 M6\rT1\r", "T1", "T7", false, true,
                                  false, "T7 M6\rT12 M6\rT7\r"},
                      ReplaceCase{"tool_as_text", "T1 M6\rT12 M6\r", "T1", "T7", false, false,
                                  false, "T7 M6\rT72 M6\r"},
                      ReplaceCase{"case_matters", "g0 X1\rG0 X2\r", "G0", "G1", true, false, false,
                                  "g0 X1\rG1 X2\r"},
                      ReplaceCase{"case_ignored", "g0 X1\rG0 X2\r", "G0", "G1", false, false, false,
                                  "G1 X1\rG1 X2\r"},
                      ReplaceCase{"regex_groups", "X1.5 Y2\rX-3 Y4\r", "X(-?[0-9.]+) Y([0-9]+)",
                                  "X\\2 Y\\1", false, false, true, "X2 Y1.5\rX4 Y-3\r"},
                      ReplaceCase{"regex_line_start", "N10 G0\rN20 G1\r", "^N[0-9]+ ", "", false,
                                  false, true, "G0\rG1\r"},
                      ReplaceCase{"nothing_found", "G0 X1\r", "T5", "T6", false, false, false,
                                  "G0 X1\r"}),
    [](const auto &p) { return std::string(p.param.name); });

// Steps through two hits, at 0 to 3 and 13 to 16: T12 M6 with its CR takes 7 characters and G0 X1
// with its CR takes 6. A third F3 wraps to the first hit, and Shift+F3 from there wraps back to
// the last.
TEST_F(EditCommandsTest, FindNextWrapsWithANoteAndSaysWhatItCannotFind)
{
    EditorWindow *win = editorWith("T12 M6\rG0 X1\rT12 M6\r", true);
    press(win->Editor, QKeySequence(Qt::CTRL | Qt::Key_F));
    FindReplaceDialog *d = findDialog();
    ASSERT_TRUE(d->isVisible());
    EXPECT_FALSE(named<QLineEdit>(d, "ReplaceWith")->isVisible());
    // The dialog stays open in this test, and F3 in the editor searches for what stands in its
    // field.
    named<QLineEdit>(d, "FindWhat")->setText("T12");
    win->Editor->setCaret(0);
    // Opening the dialog may have taken the activation, so the main window is made active again
    // before F3 is pressed in the editor.
    mainForm()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(mainForm()));
    win->Editor->setFocus();
    // Anchor first, caret second: a hit is expected with the caret at its end, after a backward
    // search too.
    const auto selected = [&] {
        return std::make_pair(win->Editor->anchorPosition(), win->Editor->caretPosition());
    };
    press(win->Editor, QKeySequence(Qt::Key_F3));
    EXPECT_EQ(selected(), std::make_pair(qsizetype(0), qsizetype(3)));
    EXPECT_EQ(note(), "");
    press(win->Editor, QKeySequence(Qt::Key_F3));
    EXPECT_EQ(selected(), std::make_pair(qsizetype(13), qsizetype(16)));
    press(win->Editor, QKeySequence(Qt::Key_F3));
    EXPECT_EQ(selected(), std::make_pair(qsizetype(0), qsizetype(3)));
    EXPECT_TRUE(note().startsWith("Passed the end")) << note().toStdString();
    press(win->Editor, QKeySequence(Qt::SHIFT | Qt::Key_F3));
    EXPECT_EQ(selected(), std::make_pair(qsizetype(13), qsizetype(16)));
    EXPECT_TRUE(note().startsWith("Passed the start")) << note().toStdString();

    named<QLineEdit>(d, "FindWhat")->setText("T99");
    named<QPushButton>(d, "FindNextButton")->click();
    EXPECT_EQ(note(), "\"T99\" not found");
    // The same message has to show in both places, the main window and the dialog.
    EXPECT_EQ(named<QLabel>(d, "FindNote")->text(), note());

    // A broken expression is told, not thrown: no error box.
    named<QCheckBox>(d, "RegularExpression")->setChecked(true);
    // The open parenthesis is never closed, so this is an invalid pattern once the regular
    // expression box is ticked.
    named<QLineEdit>(d, "FindWhat")->setText("X(");
    named<QPushButton>(d, "FindNextButton")->click();
    EXPECT_TRUE(note().startsWith("Cannot search: ")) << note().toStdString();
    EXPECT_TRUE(dialogs.texts("error").isEmpty());
    EXPECT_EQ(win->Text(), "T12 M6\rG0 X1\rT12 M6\r");
}

// Rows read title, line counted from 1, then the line's text, in the order the editors were
// opened. The titles are set by hand so that the expected rows are known.
TEST_F(EditCommandsTest, FindInAllOpenEditorsJumpsToTheHitClicked)
{
    EditorWindow *first = editorWith("G0 X1\rT12 M6\r");
    first->setWindowTitle("first.nc");
    EditorWindow *second = editorWith("T12\rG1 X2\rT12 M6\r");
    second->setWindowTitle("second.nc");
    item("EditFindItem")->trigger();
    FindReplaceDialog *d = findDialog();
    named<QLineEdit>(d, "FindWhat")->setText("T12");
    named<QPushButton>(d, "FindAllButton")->click();
    auto *results = named<QListWidget>(d, "FindResults");
    QStringList rows;
    for (int i = 0; i < results->count(); ++i)
        rows << results->item(i)->text();
    EXPECT_EQ(rows, (QStringList{"first.nc:2: T12 M6", "second.nc:1: T12", "second.nc:3: T12 M6"}));
    EXPECT_EQ(note(), "3 found in 2 open editor(s)");
    // The second window is active; the first one's hit brings it forward.
    const QRect row = results->visualItemRect(results->item(0));
    // The click goes to the viewport, because that is the child widget of a list that receives the
    // mouse, and visualItemRect gives its coordinates.
    QTest::mouseClick(results->viewport(), Qt::LeftButton, {}, row.center());
    EXPECT_EQ(mainForm()->documents().ActiveEditor(), first);
    // The hit in the first editor starts behind G0 X1 and its CR, 6 characters, so T12 is selected
    // from 6 to 9.
    EXPECT_EQ(first->Editor->anchorPosition(), 6);
    EXPECT_EQ(first->Editor->caretPosition(), 9);
    // A window closed since is said to be so.
    first->CloseWithoutQuestion();
    // Carries out pending deleteLater calls at once, without waiting for the event loop, so the
    // second click meets a window that is really closed. The pointer first must not be used from
    // here on.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QTest::mouseClick(results->viewport(), Qt::LeftButton, {}, row.center());
    EXPECT_EQ(note(), "That window is closed");
}

struct GoToCase {
    const char *name;
    QString typed;
    // Counted from 0, while the user types lines counted from 1: typing 3 expects 2 here.
    int line;         // where the caret goes; -1 when it stays
    const char *note; // the dialog's note, empty when it closed
};

class GoToTable : public EditCommandsTest, public ::testing::WithParamInterface<GoToCase>
{
};

TEST_P(GoToTable, CtrlGGoesToTheLineOrBlockTyped)
{
    const GoToCase &c = GetParam();
    EditorWindow *win =
        editorWith("%\rO1234\rN10 G0 X1\r(N2040 IN A COMMENT)\r/N2040 G1 X2\rN30 M30\r%\r", true);
    win->Editor->setCaret(0);
    press(win->Editor, QKeySequence(Qt::CTRL | Qt::Key_G));
    auto *d = named<GoToDialog>(mainForm(), "GoToDialog");
    // The key press returns while the dialog is still showing, so it is not run in a blocking
    // exec() and the test can fill it in directly.
    ASSERT_TRUE(d->isVisible());
    named<QLineEdit>(d, "GoToTarget")->setText(c.typed);
    named<QDialogButtonBox>(d, "GoToButtons")->button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(named<QLabel>(d, "GoToNote")->text(), QString::fromLatin1(c.note));
    // The dialog must close exactly when it has nothing to complain about; with a note it stays
    // open for another try.
    EXPECT_EQ(d->isVisible(), *c.note != 0);
    EXPECT_EQ(win->Editor->lineAt(win->Editor->caretPosition()), c.line < 0 ? 0 : c.line);
    EXPECT_FALSE(win->IsChanged());
    // Rows with a note leave the dialog open, so it is closed before the fixture is torn down.
    if (d->isVisible())
        d->reject();
}

INSTANTIATE_TEST_SUITE_P(
    GoTo, GoToTable,
    ::testing::Values(GoToCase{"line", "3", 2, ""}, GoToCase{"last_line", "7", 6, ""},
                      GoToCase{"block_after_block_skip", "N2040", 4, ""},
                      GoToCase{"block_lower_case_zeros", "n0030", 5, ""},
                      GoToCase{"past_the_end", "99", -1, "There is no line 99"},
                      GoToCase{"no_such_block", "N50", -1, "There is no block N50"},
                      GoToCase{"not_a_target", "X10", -1,
                               "Type a line number, or N and a block number (N2040)"}),
    [](const auto &p) { return std::string(p.param.name); });

struct NumberCase {
    const char *name;
    QByteArray text;
    bool remove; // Remove Block Numbers; else Renumber with the fields below
    // A width of 0 means no padding; a width of 4 writes 10 as N0010.
    int start, step, width;
    bool everyBlock;
    QByteArray result;
};

class NumberTable : public EditCommandsTest, public ::testing::WithParamInterface<NumberCase>
{
};

// Changes the block numbers by either command, then undoes and redoes by menu and by key. One step
// must restore the whole text each way.
TEST_P(NumberTable, OneUndoStepBackToTheSavedText)
{
    const NumberCase &c = GetParam();
    EditorWindow *win = editorWith(c.text, true);
    if (c.remove) {
        item("EditRemoveNumbersItem")->trigger();
    } else {
        item("EditRenumberItem")->trigger();
        auto *d = named<RenumberDialog>(mainForm(), "RenumberDialog");
        ASSERT_TRUE(d->isVisible());
        named<QSpinBox>(d, "RenumberStart")->setValue(c.start);
        named<QSpinBox>(d, "RenumberStep")->setValue(c.step);
        named<QSpinBox>(d, "RenumberWidth")->setValue(c.width);
        // Radio buttons in one group exclude each other, so checking the wanted one clears the
        // other and the dialog's preset choice has no influence.
        named<QRadioButton>(d, c.everyBlock ? "RenumberEveryBlock" : "RenumberNumberedOnly")
            ->setChecked(true);
        named<QDialogButtonBox>(d, "RenumberButtons")->button(QDialogButtonBox::Ok)->click();
        EXPECT_FALSE(d->isVisible());
    }
    EXPECT_EQ(win->Text(), c.result);
    // Unlike the replace table, this is checked for every row, so a row whose result equals its
    // text would fail here.
    EXPECT_TRUE(win->IsChanged());
    EXPECT_TRUE(win->windowTitle().startsWith("*"));
    item("EditUndoItem")->trigger();
    EXPECT_EQ(win->Text(), c.text);
    EXPECT_FALSE(win->IsChanged());
    EXPECT_FALSE(win->windowTitle().startsWith("*"));
    item("EditRedoItem")->trigger();
    EXPECT_EQ(win->Text(), c.result);
    EXPECT_TRUE(win->windowTitle().startsWith("*"));
    win->Editor->setFocus();
    press(win->Editor, QKeySequence(Qt::CTRL | Qt::Key_Z));
    EXPECT_EQ(win->Text(), c.text);
    EXPECT_FALSE(win->IsChanged());
    // The second Redo key is used here, as the replace table already covers Ctrl+Y.
    press(win->Editor, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
    EXPECT_EQ(win->Text(), c.result);
}

// With start 100 and step 5, N5 becomes N100 and N7 becomes N105, while the unnumbered G1 X2 stays
// bare. Numbering every block still passes over the O line and the line that is only a comment,
// and puts the number behind the skip slash: /M1 becomes /N0030 M1. N words inside comments are
// never touched.
INSTANTIATE_TEST_SUITE_P(
    Blocks, NumberTable,
    ::testing::Values(
        NumberCase{"renumber_numbered_only", "%\rO1000 (PART N5)\rN5 G0 X1\rG1 X2\rN7 M30\r%\r",
                   false, 100, 5, 0, false, "%\rO1000 (PART N5)\rN100 G0 X1\rG1 X2\rN105 M30\r%\r"},
        NumberCase{"renumber_every_block_padded", "O1000\r(SETUP N1)\rN5 G0 X1\rG1 X2\r/M1\rM30\r",
                   false, 10, 10, 4, true,
                   "O1000\r(SETUP N1)\rN0010 G0 X1\rN0020 G1 X2\r/N0030 M1\rN0040 M30\r"},
        NumberCase{"remove_keeps_comments_and_skip", "O1000\rN10 G0 X1 (N99)\r/N20 M1\rN30 M30\r",
                   true, 0, 0, 0, false, "O1000\rG0 X1 (N99)\r/M1\rM30\r"}),
    [](const auto &p) { return std::string(p.param.name); });

// Follows both options from the settings file to open editors, to a new editor, and back into the
// file at shutdown.
TEST_F(EditCommandsTest, LineNumbersAndColoursFollowSetupAndTheSettingsFile)
{
    // Has to come before start(), so that the window finds these values. GCodeColours is left out
    // on purpose to test its default.
    writeSettings("[DEFAULT]\nLineNumbers=0\n");
    start();
    QAction *numbers = item("LineNumbersItem");
    QAction *colours = item("GcodeColoursItem");
    EXPECT_FALSE(numbers->isChecked());
    EXPECT_TRUE(colours->isChecked()); // absent: on
    EditorWindow *program = editorWith("G0 X1\r");
    EXPECT_FALSE(program->Editor->lineNumbersShown());
    EXPECT_TRUE(program->Editor->gcodeColours());

    // A file that is no part program opens without colours.
    QFile log(dir.filePath("machine.log"));
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    // The content begins like a program, so only the file name can be what keeps the colours off.
    log.write("G0 looks like a program but the name says no\n");
    log.close();
    mainForm()->documents().OpenMDIChild(dir.filePath("machine.log"));
    EditorWindow *text = mainForm()->documents().ActiveEditor();
    EXPECT_FALSE(text->Editor->gcodeColours());

    // Both items toggle: line numbers go from off to on, colours from on to off.
    numbers->trigger();
    colours->trigger();
    for (EditorWindow *w : {program, text}) {
        EXPECT_TRUE(w->Editor->lineNumbersShown());
        EXPECT_FALSE(w->Editor->gcodeColours());
    }
    // A new window takes the choice too.
    EditorWindow *fresh = editorWith("G1 X2\r");
    EXPECT_TRUE(fresh->Editor->lineNumbersShown());
    EXPECT_FALSE(fresh->Editor->gcodeColours());
    colours->trigger();
    EXPECT_TRUE(program->Editor->gcodeColours());
    EXPECT_FALSE(text->Editor->gcodeColours()); // still no program

    // The settings are checked after the shutdown, and the editor pointers above are not used past
    // this point. By now both options are on: LineNumbers differs from the 0 written at the start,
    // and GCodeColours was not in the file at all.
    shutDown();
    const QByteArray ini = settings();
    EXPECT_TRUE(ini.contains("LineNumbers=1")) << ini.toStdString();
    EXPECT_TRUE(ini.contains("GCodeColours=1")) << ini.toStdString();
}

// Compares two open editors first, then one of them with a file on disk whose block numbers, line
// ends and blanks differ.
TEST_F(EditCommandsTest, CompareMarksTheDifferingLinesOfTwoEditorsAndAFile)
{
    EditorWindow *left = editorWith("%\rO1\rN10 G0 X1\rN20 G1 X2\rN30 M30\r%\r");
    left->setWindowTitle("left.nc");
    EditorWindow *right = editorWith("O1\rN10 G0 X1\rN20 G1 X5\rN30 M30\rM2\r");
    right->setWindowTitle("right.nc");
    mainForm()->documents().ActiveEditor();
    // The right program was opened last and would be the active one; the active editor is the one
    // expected on the left.
    named<QMdiArea>(mainForm(), "ClientArea")->setActiveSubWindow(left);
    item("WindowCompareItem")->trigger();
    auto *w = named<CompareWindow>(mainForm(), "CompareWindow");
    ASSERT_TRUE(w->isVisible());
    EXPECT_EQ(named<QComboBox>(w, "CompareLeft")->currentText(), "left.nc");
    EXPECT_EQ(named<QComboBox>(w, "CompareRight")->currentText(), "right.nc");
    named<QPushButton>(w, "CompareButton")->click();
    // The % lines never count; line 4 differs, and the right has one more.
    EXPECT_EQ(w->markedLines(false), (QList<int>{3}));
    EXPECT_EQ(w->markedLines(true), (QList<int>{2, 4}));
    // Difference 0 is the changed N20 line and difference 1 the added M2. Next and Previous go
    // round these two.
    EXPECT_EQ(w->currentDifference(), 0);
    named<QPushButton>(w, "NextDifference")->click();
    EXPECT_EQ(w->currentDifference(), 1);
    EXPECT_EQ(w->CompareRightText->lineAt(w->CompareRightText->caretPosition()), 4);
    named<QPushButton>(w, "NextDifference")->click();
    EXPECT_EQ(w->currentDifference(), 0); // round again
    named<QPushButton>(w, "PreviousDifference")->click();
    EXPECT_EQ(w->currentDifference(), 1);

    // A renumbered copy on disk, its lines ending in LF, equals the program
    // when block numbers are ignored.
    QFile file(dir.filePath("renumbered.nc"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Besides new numbers and LF, the file has trailing blanks after X2 and an empty line, and
    // lacks the % lines. None of these may count as a difference.
    file.write("O1\nN100 G0 X1\nN110 G1 X2  \n\nN120 M30\n");
    file.close();
    auto *choice = named<QComboBox>(w, "CompareRight");
    choice->setCurrentIndex(choice->count() - 1);
    EXPECT_EQ(choice->currentText(), "File on disk...");
    named<QCheckBox>(w, "IgnoreBlockNumbers")->setChecked(true);
    // The scripted answer is queued before the click, because Compare asks for the file name while
    // the click is being handled. The same is done before the second comparison.
    dialogs.fileNames.push_back(dir.filePath("renumbered.nc"));
    named<QPushButton>(w, "CompareButton")->click();
    EXPECT_EQ(dialogs.shown.back().kind, "open");
    EXPECT_TRUE(w->differences().empty());
    EXPECT_EQ(named<QLabel>(w, "CompareSummary")->text(), "The programs are the same");
    named<QCheckBox>(w, "IgnoreBlockNumbers")->setChecked(false);
    dialogs.fileNames.push_back(dir.filePath("renumbered.nc"));
    named<QPushButton>(w, "CompareButton")->click();
    // With block numbers counted again, N10 against N100 is enough to make the programs differ.
    EXPECT_FALSE(w->differences().empty());
}

// The 40 bytes include the six CRs. T99 is left out because it stands in a comment.
TEST_F(EditCommandsTest, TheStatusPanelTellsTheActiveProgramsFacts)
{
    EditorWindow *win = editorWith("%\rO0012\rT1 M6\r(T99 NOT A TOOL)\rT12 M6\r%\r");
    auto *facts = named<QLabel>(mainForm(), "ProgramFacts");
    // The panel need not be current as soon as the text is set, so the test waits for it, here and
    // after each later change.
    ASSERT_TRUE(testsupport::waitUntil([&] { return facts->text().contains("O0012"); }));
    EXPECT_EQ(facts->text(), "40 bytes, 6 lines, O0012, tools T1 T12");
    // It follows an edit.
    win->Editor->setCaret(win->Editor->length());
    win->Editor->insert(QStringLiteral("T7\r"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return facts->text().contains("T7"); }));
    // Tools are listed in the order they first appear, not sorted: T7 comes after T12. The
    // inserted T7 and its CR add 3 bytes and one line.
    EXPECT_EQ(facts->text(), "43 bytes, 7 lines, O0012, tools T1 T12 T7");
    // A monitor window active: no program.
    auto *area = named<QMdiArea>(mainForm(), "ClientArea");
    // The monitor windows exist before any editor is opened, so the first window in creation order
    // is one of them.
    area->setActiveSubWindow(area->subWindowList(QMdiArea::CreationOrder).first());
    ASSERT_TRUE(testsupport::waitUntil([&] { return facts->text().isEmpty(); }));
}

// Needs no window, as RateText works from its three arguments alone. In the third row 960
// characters in 1000 ms make 960 per second; 65 times 960 are still to go, so 65 seconds are left,
// shown as 1:05.
TEST(SendRate, CharactersPerSecondAndTimeLeft)
{
    const struct {
        qint64 sent, ms, total;
        const char *text;
    } cases[] = {
        {0, 2000, 1000, ""},  // nothing gone yet
        {500, 400, 1000, ""}, // too soon to tell
        {960, 1000, 960 * 66, "960 chars/s, 1:05 left"},
        {1000, 2000, 1000, "500 chars/s, 0:00 left"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TransferCommands::RateText(c.sent, c.ms, c.total), c.text) << c.sent;
}

TEST_F(EditCommandsTest, HelpOpensTheManualAndAboutTellsVersionsAndLicence)
{
    start();
    HelpCommands &help = mainForm()->help();
    QList<QUrl> opened;
    // Stands in for the desktop's opener, so nothing is launched and the address is recorded. It
    // holds the local list by reference, so it must not be called once this test has ended; the
    // replacement further down captures nothing.
    help.openUrl = [&](const QUrl &url) {
        opened << url;
        return true;
    };
    item("HelpContentsItem")->trigger();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened[0].isLocalFile());
    EXPECT_TRUE(opened[0].toLocalFile().endsWith("/README.md"));
    EXPECT_TRUE(QFile::exists(opened[0].toLocalFile()));
    // When the desktop accepts the file, the program's own help window must not be created.
    EXPECT_EQ(help.helpWindow(), nullptr);

    // A desktop that takes no file: the program's own window shows it.
    help.openUrl = [](const QUrl &) { return false; };
    item("HelpContentsItem")->trigger();
    ASSERT_NE(help.helpWindow(), nullptr);
    EXPECT_TRUE(help.helpWindow()->isVisible());
    EXPECT_TRUE(help.helpWindow()->toPlainText().contains("kescomm"));

    item("HelpAboutItem")->trigger();
    ASSERT_EQ(dialogs.texts("message").size(), 1);
    // The two literals are joined by the compiler, so KESCOMM_VERSION must be defined as a quoted
    // string.
    EXPECT_EQ(dialogs.texts("message")[0], "kescomm " KESCOMM_VERSION);
    const QString detail = dialogs.shown.back().detail;
    // qVersion() gives the Qt version loaded at run time, which can differ from the one compiled
    // against.
    EXPECT_TRUE(detail.contains(QString("Qt ") + qVersion())) << detail.toStdString();
    EXPECT_TRUE(detail.contains("QScintilla 2.")) << detail.toStdString();
    EXPECT_TRUE(detail.contains("GPL-3.0-or-later"));
}

} // namespace
