// The words of a block, block numbering, the program compare and the
// program facts, on tables of real-looking programs.
#include "support/qt_printers.h"
#include "text/block_numbers.h"
#include "text/gcode_words.h"
#include "text/program_compare.h"
#include "text/program_facts.h"

#include <gtest/gtest.h>

#include <random>

namespace
{

// The tokens of a line as "kind:text" pairs, blanks left out.
QByteArray tokensOf(const QByteArray &line)
{
    // Indexed by int(token.kind) below, so the names must stand in the order of the GcodeWordKind
    // values. A kind added in the middle of the enum shifts every label after it until a name is
    // added here at the same place.
    static const char *names[] = {"plain", "comment", "mark", "O",    "N",    "G",
                                  "M",     "axis",    "tech", "word", "skip", "bad"};
    QByteArray out;
    GcodeScanner scanner(line);
    GcodeToken token;
    // End of the last token read. Each token must start exactly here, so the scanner has to hand
    // out the blanks between words as tokens too.
    qsizetype covered = 0;
    while (scanner.next(token)) {
        EXPECT_EQ(token.start, covered) << "tokens leave a gap";
        EXPECT_GT(token.length, 0);
        covered = token.start + token.length;
        const QByteArray text = line.mid(token.start, token.length);
        // Only Plain tokens made up of nothing but blanks are dropped. This comes after the gap
        // check, so blanks still count towards `covered`.
        if (token.kind == GcodeWordKind::Plain && text.trimmed().isEmpty())
            continue;
        if (!out.isEmpty())
            out += ' ';
        // The text goes out untrimmed, so a blank wrongly taken into a word makes the case fail.
        out += names[int(token.kind)] + QByteArray(":") + text;
    }
    // An empty line yields no text and passes with 0 on both sides. For other lines this catches a
    // scanner that stops early, which the gap check inside the loop can't see.
    EXPECT_EQ(covered, line.size()) << "tokens do not reach the end";
    return out;
}

// One line and its expected tokens in the form tokensOf() writes: "kind:text", one blank between
// tokens. A token's own text may hold blanks, as comments do.
struct ScanCase {
    const char *line;
    const char *tokens;
};

class Scanner : public ::testing::TestWithParam<ScanCase>
{
};

TEST_P(Scanner, ReadsEveryWord)
{
    EXPECT_EQ(tokensOf(GetParam().line), QByteArray(GetParam().tokens));
}

// Words need no blanks between them: "N0010G00X10Y20" gives N0010, G00, X10 and Y20. A letter with
// no value directly after it is bad on its own, and what follows is read afresh: "X- Y" gives a
// bad X, a plain "-" and a bad Y. A comment never closed runs to the end of the line.
INSTANTIATE_TEST_SUITE_P(
    Blocks, Scanner,
    ::testing::Values(
        ScanCase{"N10 G01 X-12.5 Y.5 Z0. F300",
                 "N:N10 G:G01 axis:X-12.5 axis:Y.5 axis:Z0. tech:F300"},
        ScanCase{"N0010G00X10Y20", "N:N0010 G:G00 axis:X10 axis:Y20"},
        ScanCase{"O1000 (BRACKET - N10 X)", "O:O1000 comment:(BRACKET - N10 X)"},
        ScanCase{":1000", "O::1000"}, ScanCase{"%", "mark:%"},
        ScanCase{"  %_N_PART_MPF", "mark:%_N_PART_MPF"},
        ScanCase{"N20 G1 X5 ; N30 here is a remark",
                 "N:N20 G:G1 axis:X5 comment:; N30 here is a remark"},
        ScanCase{"(open comment N40", "comment:(open comment N40"},
        ScanCase{"/N50 G00 X0", "skip:/ N:N50 G:G00 axis:X0"},
        ScanCase{"/2 N60 M08", "skip:/2 N:N60 M:M08"},
        ScanCase{"N70 T0101 M06 S1200 H01 D02",
                 "N:N70 tech:T0101 M:M06 tech:S1200 tech:H01 tech:D02"},
        ScanCase{"G02 I-5. J0 K1 R8. A90 B-45 C0 U1 V2 W3",
                 "G:G02 axis:I-5. axis:J0 axis:K1 axis:R8. axis:A90 axis:B-45 axis:C0 axis:U1 "
                 "axis:V2 axis:W3"},
        ScanCase{"G04 P500 L2 Q1", "G:G04 word:P500 word:L2 word:Q1"},
        // A letter without a value is what a control refuses.
        ScanCase{"G 01 X", "bad:G plain:01 bad:X"},
        ScanCase{"N80 X- Y", "N:N80 bad:X plain:- bad:Y"},
        // Macro programs: variables and expressions are values; keywords
        // are the control's syntax, not typos.
        ScanCase{"#101=5.0", "plain:#101=5.0"},
        ScanCase{"G01 X#101 Y-[#2+1]", "G:G01 axis:X#101 axis:Y-[#2+1]"},
        ScanCase{"IF[#1GT10]GOTO5", "plain:IF plain:[#1 plain:GT plain:10] plain:GOTO plain:5"},
        // '/' and '%' mean a block skip and a mark only at the block's start.
        ScanCase{"X10/2", "axis:X10 plain:/2"}, ScanCase{"g1 x5", "G:g1 axis:x5"}));

// The programs of the numbering tables, in the editor's form (CR).
QByteArray cr(const char *text)
{
    // One "\r\n" anywhere leaves the whole text as it is, which lets a table hold a CRLF program.
    // Otherwise each '\n' becomes '\r'. replace() changes its object in place, hence the copy of
    // the const `t`.
    const QByteArray t(text);
    return t.contains("\r\n") ? t : QByteArray(t).replace('\n', '\r');
}

struct RenumberCase {
    const char *what;
    const char *program;
    // In the order the tables fill it: first number, step, least count of digits, and whether
    // blocks without a number get one. {10, 10, 4, true} gives N0010, N0020 and so on.
    RenumberOptions options;
    const char *result;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RenumberCase. Without it a failure would show the struct's bytes instead of the case's name.
void PrintTo(const RenumberCase &c, std::ostream *os)
{
    *os << c.what;
}

class Renumber : public ::testing::TestWithParam<RenumberCase>
{
};

TEST_P(Renumber, Program)
{
    // Program and result both go through cr(), so a table entry must use the same line ends in
    // both.
    EXPECT_EQ(renumberBlocks(cr(GetParam().program), GetParam().options), cr(GetParam().result));
}

// Shared by the renumber, remove and facts tables and the BlockNumbers test; a changed line means
// changing their expected results too, such as the 11 lines and the tool T1 in the facts. N1, N5,
// N999 and N41 stand in comments and must come through untouched.
const char *const kMill = "%\n"
                          "O1000 (BRACKET N1)\n"
                          "(T1 FACE MILL - N5 IN COMMENT)\n"
                          "N10 G21 G17 G90\n"
                          "N20 T1 M06 (N999)\n"
                          "G00 X-30. Y15.\n"
                          "/N30 M08\n"
                          "N40 G01 Z-0.5 F300. ; N41\n"
                          "\n"
                          "N50 M30\n"
                          "%\n";

// A block left without a number uses up no step: with {100, 5, 0, false} the G00 line stays bare
// and N105 is followed by N110. Even when every block is numbered, '%', O, empty and comment-only
// lines get none, while a comment with a word after it does, in front of the comment. An added
// number is followed by a blank; a replaced one keeps what followed it, so N1G00X0 becomes
// N9998G00X0.
INSTANTIATE_TEST_SUITE_P(
    Programs, Renumber,
    ::testing::Values(RenumberCase{"numbered blocks only, comments and O line alone",
                                   kMill,
                                   {100, 5, 0, false},
                                   "%\n"
                                   "O1000 (BRACKET N1)\n"
                                   "(T1 FACE MILL - N5 IN COMMENT)\n"
                                   "N100 G21 G17 G90\n"
                                   "N105 T1 M06 (N999)\n"
                                   "G00 X-30. Y15.\n"
                                   "/N110 M08\n"
                                   "N115 G01 Z-0.5 F300. ; N41\n"
                                   "\n"
                                   "N120 M30\n"
                                   "%\n"},
                      RenumberCase{"every block, zero-padded",
                                   kMill,
                                   {10, 10, 4, true},
                                   "%\n"
                                   "O1000 (BRACKET N1)\n"
                                   "(T1 FACE MILL - N5 IN COMMENT)\n"
                                   "N0010 G21 G17 G90\n"
                                   "N0020 T1 M06 (N999)\n"
                                   "N0030 G00 X-30. Y15.\n"
                                   "/N0040 M08\n"
                                   "N0050 G01 Z-0.5 F300. ; N41\n"
                                   "\n"
                                   "N0060 M30\n"
                                   "%\n"},
                      RenumberCase{"a number after a block skip and blanks keeps its place",
                                   "/2 G00 X0\n  G01 X5\n",
                                   {1, 1, 0, true},
                                   "/2 N1 G00 X0\n  N2 G01 X5\n"},
                      RenumberCase{"numbers glued to the next word, wider than the width",
                                   "N1G00X0\nN2G01X5\n",
                                   {9998, 1, 4, false},
                                   "N9998G00X0\nN9999G01X5\n"},
                      RenumberCase{"an N after another word is no block number",
                                   "G01 N20 X5\nN30 X6\n",
                                   {1, 1, 0, false},
                                   "G01 N20 X5\nN1 X6\n"},
                      RenumberCase{"a comment before the first word",
                                   "(N7) G01 X5\n",
                                   {10, 10, 0, true},
                                   "N10 (N7) G01 X5\n"},
                      RenumberCase{"a last line without line end, a LF file",
                                   "N5 G00\r\nN6 G01",
                                   {10, 10, 0, false},
                                   "N10 G00\r\nN20 G01"}));

struct RemoveCase {
    const char *program;
    const char *result;
};

class RemoveNumbers : public ::testing::TestWithParam<RemoveCase>
{
};

TEST_P(RemoveNumbers, Program)
{
    EXPECT_EQ(removeBlockNumbers(cr(GetParam().program)), cr(GetParam().result));
}

// The blanks after a number go with it and those before it stay: "  N30   X1" becomes "  X1". A
// line that held only a number stays as an empty line, so the line count doesn't change.
INSTANTIATE_TEST_SUITE_P(Programs, RemoveNumbers,
                         ::testing::Values(RemoveCase{kMill, "%\n"
                                                             "O1000 (BRACKET N1)\n"
                                                             "(T1 FACE MILL - N5 IN COMMENT)\n"
                                                             "G21 G17 G90\n"
                                                             "T1 M06 (N999)\n"
                                                             "G00 X-30. Y15.\n"
                                                             "/M08\n"
                                                             "G01 Z-0.5 F300. ; N41\n"
                                                             "\n"
                                                             "M30\n"
                                                             "%\n"},
                                           RemoveCase{"N10G00X0\nN20\n  N30   X1\n",
                                                      "G00X0\n\n  X1\n"}));

// Renumbering a program and removing its numbers again gives what removing
// them at once gives: nothing but the numbers moved.
TEST(BlockNumbers, RenumberedProgramLosesTheSameNumbers)
{
    const QByteArray program = cr(kMill);
    // Numbering every block also gives the bare G00 line a number, N000003, so the removal has to
    // take back both that number and the blank put in after it.
    EXPECT_EQ(removeBlockNumbers(renumberBlocks(program, {1, 1, 6, true})),
              removeBlockNumbers(program));
}

// The texts are used as written, without cr(), because differing line ends are part of what is
// compared.
struct CompareCase {
    const char *what;
    QByteArray a;
    QByteArray b;
    bool ignoreNumbers;
    bool equal;
};

void PrintTo(const CompareCase &c, std::ostream *os)
{
    *os << c.what;
}

class Compare : public ::testing::TestWithParam<CompareCase>
{
};

// The streaming answer and the line table's answer are one answer: the
// command line asks the first, the Compare window the second.
TEST_P(Compare, EqualityAgreesBothWays)
{
    const CompareCase &c = GetParam();
    const CompareOptions options{c.ignoreNumbers};
    EXPECT_EQ(programsEqual(c.a, c.b, options), c.equal);
    // Asked in both orders, since equality may not depend on which program runs out first, as in
    // the case with a line more.
    EXPECT_EQ(programsEqual(c.b, c.a, options), c.equal);
    const ComparedLines a(c.a, options);
    const ComparedLines b(c.b, options);
    // No differences has to mean equal. Blank and '%' lines must therefore be passed over by the
    // line table just as by programsEqual().
    EXPECT_EQ(diffLines(a, b).empty(), c.equal);
}

// Line ends, trailing blanks, empty lines and '%' lines make no difference; leading blanks do.
// With numbers ignored, a line holding only N10 counts as empty and so drops out as well.
INSTANTIATE_TEST_SUITE_P(
    Programs, Compare,
    ::testing::Values(
        CompareCase{"end of block styles", "N10 G00\r\nN20 G01\r\n", "N10 G00\rN20 G01", false,
                    true},
        CompareCase{"trailing blanks and empty lines", "N10 G00  \n\n\nN20 G01\t\n",
                    "N10 G00\nN20 G01\n", false, true},
        CompareCase{"percent lines", "%\nO1\nN10 G00\n%\n", "O1\nN10 G00\n", false, true},
        CompareCase{"leading blanks count", "  N10 G00\n", "N10 G00\n", false, false},
        CompareCase{"a changed word", "N10 G00 X1\n", "N10 G00 X2\n", false, false},
        CompareCase{"renumbered, numbers counted", "N10 G00\nN20 G01\n", "N1 G00\nN2 G01\n", false,
                    false},
        CompareCase{"renumbered, numbers ignored", "N10 G00\nN20 G01\n", "N1 G00\nG01\n", true,
                    true},
        CompareCase{"a number after a block skip ignored", "/N10 G00\n", "/G00\n", true, true},
        CompareCase{"a line that is only a number is an empty line", "N10\nG00\n", "G00\n", true,
                    true},
        CompareCase{"N in a comment is text", "(N10 X)\n", "(N20 X)\n", true, false},
        CompareCase{"a line more", "G00\nG01\n", "G00\nG01\nG02\n", false, false},
        CompareCase{"empty against percent only", "", "%\n\n%\n", false, true}));

// A difference list is right when applying it to the first program gives
// the second, and short when it is no longer than the edits made.
QList<QByteArray> applied(const ComparedLines &a, const ComparedLines &b,
                          const std::vector<LineDifference> &diffs)
{
    QList<QByteArray> out;
    // The next line of `a` not yet copied or replaced.
    qsizetype ai = 0;
    for (const LineDifference &d : diffs) {
        // Differences must come in ascending order and not overlap. One that started before `ai`
        // would replace lines already written out.
        EXPECT_GE(d.aFirst, ai);
        for (; ai < d.aFirst; ++ai)
            out.append(a.line(ai));
        // A difference with aCount 0 only inserts here, and one with bCount 0 only skips lines of
        // `a`.
        for (qsizetype j = 0; j < d.bCount; ++j)
            out.append(b.line(d.bFirst + j));
        ai += d.aCount;
    }
    // What follows the last difference is common to both. With no differences at all, this copies
    // the whole of `a`.
    for (; ai < a.size(); ++ai)
        out.append(a.line(ai));
    return out;
}

TEST(Diff, RandomEditsAreFoundAndUndoneByTheDifferences)
{
    // A fixed seed gives the same programs in each run, so the round named in a failure can be run
    // again.
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        QList<QByteArray> lines;
        const int count = int(random() % 60);
        // Only eight different lines for up to 59 places, so repeated lines are common and the
        // search has many ways to match them.
        for (int i = 0; i < count; ++i)
            lines.append("G01 X" + QByteArray::number(int(random() % 8)));
        QList<QByteArray> edited = lines;
        const int edits = int(random() % 6);
        for (int e = 0; e < edits; ++e) {
            // The check for an empty list keeps the modulo from dividing by zero. With nothing
            // left to remove, the edit below becomes an insertion.
            const int at = edited.isEmpty() ? 0 : int(random() % edited.size());
            if (random() % 2 && !edited.isEmpty())
                edited.removeAt(at);
            else
                edited.insert(at, "G02 Y" + QByteArray::number(int(random() % 8)));
        }
        // The two texts differ in line ends, and only the first ends with one, so neither may show
        // up as a difference. An empty list gives a lone CR here, which is a blank line and
        // doesn't count.
        const QByteArray textA = lines.join('\r') + '\r';
        const QByteArray textB = edited.join('\n');
        const ComparedLines a(textA, {});
        const ComparedLines b(textB, {});
        const std::vector<LineDifference> diffs = diffLines(a, b);
        // Taken from b's line table rather than from `edited`, so that both sides of the check
        // hold lines in the same form.
        QList<QByteArray> expected;
        for (qsizetype j = 0; j < b.size(); ++j)
            expected.append(b.line(j));
        ASSERT_EQ(applied(a, b, diffs), expected) << "round " << round;
        qsizetype changed = 0;
        for (const LineDifference &d : diffs)
            changed += d.aCount + d.bCount;
        // Each edit adds or removes one line, so the shortest list never needs more changed lines
        // than there were edits. It may need fewer, as when an inserted line is removed again.
        EXPECT_LE(changed, edits) << "round " << round;
    }
}

// The differences name the lines of the texts the user sees, blank and
// '%' lines counted.
TEST(Diff, DifferencesNameTheSourceLines)
{
    const QByteArray a = cr("%\nO1\n\nN10 G00 X0\nN20 X1\nN30 X2\n%\n");
    const QByteArray b = cr("O1\nN10 G00 X0\nN20 X5\nN30 X2\n");
    const ComparedLines la(a, {});
    const ComparedLines lb(b, {});
    const std::vector<LineDifference> diffs = diffLines(la, lb);
    // An assertion that ends the test, because the checks below index diffs[0].
    ASSERT_EQ(diffs.size(), 1u);
    EXPECT_EQ(diffs[0].aCount, 1);
    EXPECT_EQ(diffs[0].bCount, 1);
    EXPECT_EQ(la.sourceLine(diffs[0].aFirst), 5);
    EXPECT_EQ(lb.sourceLine(diffs[0].bFirst), 3);
}

// Past its limits the search gives up on the middle but still answers
// rightly: one difference between the common head and tail.
TEST(Diff, BeyondTheLimitTheMiddleIsOneDifference)
{
    QByteArray a = "O1\r";
    QByteArray b = "O1\r";
    // No X line equals a Y line, so all 300 of each lie between the common O1 and M30.
    for (int i = 0; i < 300; ++i) {
        a += "X" + QByteArray::number(i) + "\r";
        b += "Y" + QByteArray::number(i) + "\r";
    }
    a += "M30\r";
    b += "M30\r";
    const ComparedLines la(a, {});
    const ComparedLines lb(b, {});
    const std::vector<LineDifference> diffs = diffLines(la, lb, DiffLimits{1'000'000'000, 50});
    ASSERT_EQ(diffs.size(), 1u);
    // Index 0 is the common O1, so the difference starts at 1 and ends just before M30.
    EXPECT_EQ(diffs[0].aFirst, 1);
    EXPECT_EQ(diffs[0].aCount, 300);
    EXPECT_EQ(diffs[0].bCount, 300);
    EXPECT_EQ(applied(la, lb, diffs).size(), lb.size());
}

struct FactsCase {
    const char *program;
    // Blank and '%' lines count, and so does a last line without a line end, such as the X1 that
    // makes seven. A line end at the very end adds no further line, and an empty text has none.
    qsizetype lines;
    const char *number;
    // Tools in the order they first appear, each once. A later t0101 is the same tool as T0101, T
    // words in comments don't count, and neither does the T inside GOTO5.
    QList<QByteArray> tools;
};

class Facts : public ::testing::TestWithParam<FactsCase>
{
};

TEST_P(Facts, OfProgram)
{
    const QByteArray text = cr(GetParam().program);
    const ProgramFacts facts = programFacts(text);
    // Measured on the text after cr(), the same bytes programFacts() was given.
    EXPECT_EQ(facts.size, text.size());
    EXPECT_EQ(facts.lines, GetParam().lines);
    // Qt compares a null and an empty QString as equal, so the empty program passes whichever of
    // the two it gets.
    EXPECT_EQ(facts.programNumber, QString::fromLatin1(GetParam().number));
    EXPECT_EQ(facts.tools, GetParam().tools);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, Facts,
    ::testing::Values(FactsCase{kMill, 11, "O1000", {"T1"}}, FactsCase{"", 0, "", {}},
                      FactsCase{"%\nO0002\nN10 T0101 (T0202 ROUGH)\nT12M06 ; T3\nGOTO5\nt0101\nX1",
                                7,
                                "O0002",
                                {"T0101", "T12"}}));

} // namespace
