// Find, Replace, Replace All and Go to in an editor window: tables of
// texts and queries against the selection or text they leave, Replace All
// undone in one step, Find in all open editors.
#include "doubles/scripted_dialogs.h"
#include "editor/compare_window.h"
#include "editor/editor_search.h"
#include "editor/editor_window.h"
#include "editor/find_replace_dialog.h"
#include "editor/go_to_dialog.h"
#include "editor/program_editor.h"
#include "editor/renumber_dialog.h"
#include "settings/startup_paths.h"
#include "support/temp_dir.h"

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QMdiArea>
#include <QTest>
#include <gtest/gtest.h>

#include <map>
#include <memory>

using namespace testsupport;

namespace
{

// Shared ground for the search tests: a shown MDI area, editor windows filled with given text, and
// helpers that build a query and read back the selection. A test calls window(), places the caret,
// runs an EditorSearch function and then looks at the window itself, so both the returned outcome
// and the visible result are checked.
class EditorSearchTest : public ::testing::Test
{
protected:
    EditorSearchTest()
        : startupPaths(
              std::make_unique<StartupPaths>(QDir(dir.path()).filePath(QStringLiteral("kescomm"))))
    {
        // A child widget is visible only while its parent is, so the area is shown before any
        // editor window is put into it.
        area.resize(800, 600);
        area.show();
    }
    EditorWindow *window(const QByteArray &text)
    {
        // addSubWindow() hands the window to the area, which deletes it at the end of the test;
        // callers keep only a borrowed pointer.
        auto *w = new EditorWindow;
        area.addSubWindow(w);
        w->show();
        w->SetText(text);
        return w;
    }
    // Each flag letter switches one option on, in any order; a missing letter leaves it off. "rwc"
    // gives a case-sensitive whole-word regular expression, "" a plain search that ignores case.
    static SearchQuery query(const char *pattern, const char *flags = "")
    {
        SearchQuery q;
        q.pattern = pattern;
        const QByteArray f = flags;
        q.matchCase = f.contains('c');
        q.wholeWord = f.contains('w');
        q.regularExpression = f.contains('r');
        return q;
    }
    static QByteArray selected(EditorWindow *w)
    {
        // The anchor may lie after the caret, depending on which way the selection was made, so
        // the two are put in order before the bytes are read.
        const qsizetype a = w->Editor->anchorPosition(), c = w->Editor->caretPosition();
        return w->Editor->bytes(std::min(a, c), std::max(a, c));
    }

    // Member order matters: startupPaths is built from dir's path, and area comes last so that it
    // is destroyed first, taking its editor windows with it while the paths, dialogs and directory
    // still exist.
    ScopedTempDir dir;
    ScriptedDialogs dialogs;
    std::unique_ptr<StartupPaths> startupPaths;
    QMdiArea area;
};

// Lines end in a bare CR, and the tables below hold byte offsets into this text: inserting one
// character here shifts every later position they expect.
const QByteArray kProgram = "%\rO1234 (T12 FACE)\rN10 T12 M06\rN20 G01 X10.5 t1\r"
                            "N30 X-3 T120\r; T12 again\rN40 M30\r%\r";

// One search from a given caret. With start at -1 the search must miss, and text is not looked at.
struct FindCase {
    const char *what;
    const char *pattern;
    const char *flags; // c: case, w: whole word, r: regular expression
    qsizetype caret;
    bool forward;
    qsizetype start; // -1: none
    QByteArray text;
    bool wrapped;
};
// GoogleTest finds this by argument type and prints the case's name on failure instead of its raw
// bytes.
void PrintTo(const FindCase &c, std::ostream *os)
{
    *os << c.what;
}

class FindRules : public EditorSearchTest, public ::testing::WithParamInterface<FindCase>
{
};

// Checks the outcome and the editor's selection separately, as a search could report the right
// match and yet select the wrong bytes.
TEST_P(FindRules, SelectTheMatchFromTheCaret)
{
    const FindCase &c = GetParam();
    EditorWindow *w = window(kProgram);
    w->Editor->setCaret(c.caret);
    const FindOutcome out = EditorSearch::findNext(*w, query(c.pattern, c.flags), c.forward);
    ASSERT_EQ(out.found, c.start >= 0) << out.error.toStdString();
    EXPECT_EQ(out.wrapped, c.wrapped);
    // A miss has no match to compare, but its wrapped flag has been checked above: the rows that
    // find nothing expect false.
    if (c.start < 0)
        return;
    EXPECT_EQ(out.match.start, c.start);
    EXPECT_EQ(selected(w), c.text);
}

// Positions in kProgram: "T12" at 9 (in the comment), 23, 56 (T120) and
// 63 (after ";"); "t1" at 45, "X10.5" at 39, "X-3" at 52, "M30" at 77.
INSTANTIATE_TEST_SUITE_P(
    Modes, FindRules,
    ::testing::Values(FindCase{"plain_from_top", "T12", "", 0, true, 9, "T12", false},
                      FindCase{"plain_from_past_the_first", "T12", "", 10, true, 23, "T12", false},
                      FindCase{"ignores_case", "t12", "", 10, true, 23, "T12", false},
                      FindCase{"match_case", "t1", "c", 0, true, 45, "t1", false},
                      FindCase{"match_case_misses", "t12", "c", 0, true, -1, "", false},
                      FindCase{"whole_word_skips_T120", "T12", "w", 30, true, 63, "T12", false},
                      FindCase{"plain_finds_T120", "T12", "", 30, true, 56, "T12", false},
                      FindCase{"wraps_past_the_end", "O1234", "", 40, true, 2, "O1234", true},
                      FindCase{"backward_from_caret", "T12", "", 40, false, 23, "T12", false},
                      FindCase{"backward_wraps", "M30", "", 20, false, 77, "M30", true},
                      FindCase{"regex", "X-?[0-9.]+", "r", 0, true, 39, "X10.5", false},
                      FindCase{"regex_backward", "X-?[0-9.]+", "r", 70, false, 52, "X-3", false},
                      FindCase{"regex_line_start", "^N[0-9]+", "r", 20, true, 31, "N20", false},
                      FindCase{"regex_line_end", "M[0-9]+$", "r", 0, true, 27, "M06", false},
                      FindCase{"regex_whole_word", "T1[0-9]*", "rwc", 30, true, 56, "T120", false},
                      FindCase{"regex_never_spans_lines", "M06.N20", "r", 0, true, -1, "", false},
                      FindCase{"nothing_found", "G02", "", 0, true, -1, "", false}),
    [](const ::testing::TestParamInfo<FindCase> &p) { return p.param.what; });

// Each search starts from the selection the last one left. From 0 the whole-word T12 is found at
// 9, 23 and 63, passing over T120 at 56; the fourth search wraps back to 9 and is the only one to
// report it. The unclosed group in "X(" must give an error text, not just a miss.
TEST_F(EditorSearchTest, FindNextAgainMovesOnAndABadExpressionSaysWhy)
{
    EditorWindow *w = window(kProgram);
    w->Editor->setCaret(0);
    const SearchQuery q = query("T12", "w");
    std::vector<qsizetype> starts;
    for (int i = 0; i < 4; ++i) {
        const FindOutcome out = EditorSearch::findNext(*w, q);
        starts.push_back(out.match.start);
        EXPECT_EQ(out.wrapped, i == 3);
    }
    EXPECT_EQ(starts, (std::vector<qsizetype>{9, 23, 63, 9}));
    const FindOutcome bad = EditorSearch::findNext(*w, query("X(", "r"));
    EXPECT_FALSE(bad.found);
    EXPECT_FALSE(bad.error.isEmpty());
}

// Text before and after a Replace All, with the number of replacements it must return.
struct ReplaceCase {
    const char *what;
    QByteArray text;
    const char *pattern;
    const char *flags;
    QByteArray with;
    QByteArray after;
    int count;
};
void PrintTo(const ReplaceCase &c, std::ostream *os)
{
    *os << c.what;
}

class ReplaceAllRules : public EditorSearchTest, public ::testing::WithParamInterface<ReplaceCase>
{
};

// Replace All, then one Ctrl+Z gives the text back.
TEST_P(ReplaceAllRules, ReplaceEveryMatchAsOneStep)
{
    const ReplaceCase &c = GetParam();
    EditorWindow *w = window(c.text);
    EXPECT_EQ(EditorSearch::replaceAll(*w, query(c.pattern, c.flags), c.with), c.count);
    EXPECT_EQ(w->Text(), c.after);
    // With no match the window must stay unmarked, so a Replace All that finds nothing is not an
    // edit.
    EXPECT_EQ(w->IsChanged(), c.count > 0);
    w->Editor->setFocus();
    // The real key goes through the editor's own key handling. A single press must restore the
    // text however many places changed; with a count of 0 it must do nothing.
    QTest::keyClick(w->Editor, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(w->Text(), c.text);
    EXPECT_FALSE(w->IsChanged());
}

// In regex_groups both \2 and $1 name a group: "X1.5 Y2" captures 1.5 and 2, giving "X2 Y1.5". In
// regex_remove_block_numbers "(N30)" stays, since its N is not at the line start. The lambda turns
// each name into part of the test name, so names must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Modes, ReplaceAllRules,
    ::testing::Values(
        ReplaceCase{"plain", "N1 T12\rN2 T12\r", "T12", "", "T7", "N1 T7\rN2 T7\r", 2},
        ReplaceCase{"whole_word", "T12 T120 T12\r", "T12", "w", "T5", "T5 T120 T5\r", 2},
        ReplaceCase{"case", "x1 X1\r", "X", "c", "Y", "x1 Y1\r", 1},
        ReplaceCase{"ignoring_case", "x1 X1\r", "x", "", "Y", "Y1 Y1\r", 2},
        ReplaceCase{"longer_and_far_apart", "G0\r" + QByteArray(200, 'A') + "\rG0\r", "G0", "c",
                    "G00", "G00\r" + QByteArray(200, 'A') + "\rG00\r", 2},
        ReplaceCase{"regex_groups", "X1.5 Y2\rX-3 Y4\r", "X(-?[0-9.]+) Y([0-9]+)", "r", "X\\2 Y$1",
                    "X2 Y1.5\rX4 Y-3\r", 2},
        ReplaceCase{"regex_remove_block_numbers", "N10 G0\rN20 X1\r(N30)\r", "^N[0-9]+ ", "r", "",
                    "G0\rX1\r(N30)\r", 2},
        ReplaceCase{"nothing_to_replace", "N1\r", "T9", "", "T1", "N1\r", 0}),
    [](const ::testing::TestParamInfo<ReplaceCase> &p) { return p.param.what; });

TEST_F(EditorSearchTest, ReplaceChangesTheSelectedMatchThenFindsTheNext)
{
    EditorWindow *w = window("T1 T2 T1\r");
    w->Editor->setCaret(0);
    const SearchQuery q = query("T1", "");
    // Starts as true so that the first call has to write false itself.
    bool replaced = true;
    FindOutcome out = EditorSearch::replaceNext(*w, q, "T9", &replaced);
    EXPECT_FALSE(replaced); // nothing selected yet: finds the first
    EXPECT_EQ(out.match.start, 0);
    // The first T1 is now selected, so this call replaces it and moves on to the one at 6. The
    // undo below then takes back just that replacement.
    out = EditorSearch::replaceNext(*w, q, "T9", &replaced);
    EXPECT_TRUE(replaced);
    EXPECT_EQ(w->Text(), "T9 T2 T1\r");
    EXPECT_EQ(selected(w), "T1");
    EXPECT_EQ(out.match.start, 6);
    w->Editor->undo();
    EXPECT_EQ(w->Text(), "T1 T2 T1\r");
}

// Hits come in the order the editors are passed, then by line, with lines counted from 1 and their
// text given without the CR. The window without a match adds nothing.
TEST_F(EditorSearchTest, FindInAllOpenEditorsListsEachHitWithItsLine)
{
    EditorWindow *a = window("N1 T12\rN2 X1\rN3 T12\r");
    EditorWindow *b = window("T12\r");
    EditorWindow *none = window("N1\r");
    bool truncated = true;
    const auto hits =
        EditorSearch::findInEditors({a, none, b}, query("T12", ""), 100000, &truncated);
    EXPECT_FALSE(truncated);
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(hits[0].editor, a);
    EXPECT_EQ(hits[0].line, 1);
    EXPECT_EQ(hits[0].lineText, "N1 T12");
    EXPECT_EQ(hits[1].line, 3);
    EXPECT_EQ(hits[1].lineText, "N3 T12");
    EXPECT_EQ(hits[2].editor, b);
    EXPECT_EQ(hits[2].line, 1);
    // Three hits exist and the limit is 2, so the list is cut and truncated must turn from false
    // to true.
    const auto few = EditorSearch::findInEditors({a, b}, query("T12", ""), 2, &truncated);
    EXPECT_EQ(few.size(), 2u);
    EXPECT_TRUE(truncated);
}

struct GoToCase {
    const char *typed;
    int line; // 0-based; -1: none
};

TEST_F(EditorSearchTest, GoToALineOrABlock)
{
    const QByteArray text = "%\rO2040 (N2040 IN A COMMENT)\r; N2040 TOO\rN10 G0\r/N2040 X1\r"
                            "N02040 X2\rG1 N50\rN5\r";
    EditorWindow *w = window(text);
    for (const GoToCase &c :
         {GoToCase{"1", 0}, GoToCase{" 4 ", 3}, GoToCase{"9", 8}, GoToCase{"10", -1},
          GoToCase{"0", -1}, GoToCase{"N2040", 4}, GoToCase{"n10", 3}, GoToCase{"N 50", 6},
          GoToCase{"N5", 7}, GoToCase{"N4", -1}, GoToCase{"X12", -1}, GoToCase{"", -1},
          GoToCase{"-3", -1}}) {
        const GoToTarget target = EditorSearch::parseGoToTarget(QString::fromLatin1(c.typed));
        EXPECT_EQ(EditorSearch::lineOfTarget(text.constData(), text.size(), target), c.line)
            << c.typed;
        // Each case starts from the end of the text, not from where the case before it left the
        // caret.
        w->Editor->setCaret(text.size());
        EXPECT_EQ(EditorSearch::goTo(*w, target), c.line >= 0) << c.typed;
        if (c.line >= 0) {
            EXPECT_EQ(w->Editor->caretPosition(), w->Editor->lineStart(c.line)) << c.typed;
        }
    }
}

// Two controls of one window with the same Alt key: the key reaches only
// the first, so the user's Alt+letter silently lands in the wrong field.
template <typename Window> std::map<QChar, QStringList> mnemonics(Window &window)
{
    // Keyed by the lower-cased letter, so "&Find" and "&file" would count as the same key.
    std::map<QChar, QStringList> keys;
    auto note = [&keys](const QString &text) {
        // The letter after the ampersand is the key. A doubled ampersand is Qt's way of showing a
        // plain one, and one at the very end has no letter; neither is counted.
        const qsizetype at = text.indexOf(QLatin1Char('&'));
        if (at >= 0 && at + 1 < text.size() && text[at + 1] != QLatin1Char('&'))
            keys[text[at + 1].toLower()].append(text);
    };
    for (const auto *button : window.template findChildren<QAbstractButton *>())
        note(button->text());
    for (const auto *label : window.template findChildren<QLabel *>())
        note(label->text());
    return keys;
}

// Builds the window without showing it and fails once for each shared letter, listing the captions
// that claim it.
template <typename Window> void expectEachAltKeyOnce()
{
    Window window;
    for (const auto &[key, texts] : mnemonics(window))
        EXPECT_EQ(texts.size(), 1) << "Alt+" << QString(key).toStdString() << " belongs to "
                                   << texts.join(QStringLiteral(", ")).toStdString();
}

TEST(SearchDialogKeys, EachAltKeyBelongsToOneControl)
{
    expectEachAltKeyOnce<FindReplaceDialog>();
    expectEachAltKeyOnce<GoToDialog>();
    expectEachAltKeyOnce<RenumberDialog>();
    expectEachAltKeyOnce<CompareWindow>();
}

} // namespace
