// The compact edit list behind Replace All's and renumbering's undo: the
// same list turns the old text into the new one and back, the edits found
// between two texts are the changed parts of their lines, and a plain
// replacement of many places keeps its text once.
#include "text/text_edits.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

struct Edit {
    qsizetype position;
    QByteArray before, after;
};

TEST(TextEdits, ForwardMakesTheNewTextAndBackwardTheOldOne)
{
    const struct {
        const char *what;
        QByteArray text;
        std::vector<Edit> edits;
        QByteArray result;
    } cases[] = {
        {"same_length",
         "G02 X1\rG02 X2\r",
         {{0, "G02", "G03"}, {7, "G02", "G03"}},
         "G03 X1\rG03 X2\r"},
        {"longer_and_shorter",
         "T1 M6\rT12 M6\r",
         {{0, "T1", "T100"}, {6, "T12", "T"}},
         "T100 M6\rT M6\r"},
        {"removals", "N10 G0\rN20 G1\r", {{0, "N10 ", ""}, {7, "N20 ", ""}}, "G0\rG1\r"},
        {"insertions", "G0\rG1\r", {{0, "", "N1 "}, {3, "", "N2 "}}, "N1 G0\rN2 G1\r"},
        {"adjacent", "ABCD", {{0, "A", "xy"}, {1, "B", ""}, {2, "C", "z"}}, "xyzD"},
        {"at_the_end", "X1", {{2, "", "\rM30"}}, "X1\rM30"},
        {"a_line_end_replaced", "A\rB\rC", {{1, "\r", " "}, {3, "\r", "\r\r"}}, "A B\r\rC"},
        {"regex_like_differing_pieces",
         "X1.5 Y2\rX-3 Y4\r",
         {{0, "X1.5 Y2", "X2 Y1.5"}, {8, "X-3 Y4", "X4 Y-3"}},
         "X2 Y1.5\rX4 Y-3\r"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TextEdits edits;
        for (const Edit &e : c.edits) {
            ASSERT_EQ(c.text.mid(e.position, e.before.size()), e.before);
            edits.add(e.position, e.before, e.after);
        }
        EXPECT_EQ(edits.count(), qsizetype(c.edits.size()));
        const QByteArray forward = edits.applied(c.text, TextEdits::Forward);
        EXPECT_EQ(forward, c.result);
        EXPECT_EQ(edits.applied(forward, TextEdits::Backward), c.text);
    }
}

TEST(TextEdits, BetweenTwoTextsTakesOnlyTheChangedPartOfEachLine)
{
    const struct {
        const char *what;
        QByteArray before, after;
        qsizetype edits;
    } cases[] = {
        {"renumbered", "%\rO1000 (N5)\rN5 G0 X1\rG1 X2\rN7 M30\r%\r",
         "%\rO1000 (N5)\rN100 G0 X1\rG1 X2\rN105 M30\r%\r", 2},
        {"numbers_removed", "N10 G0\r/N20 M1\rN30 M30", "G0\r/M1\rM30", 3},
        {"numbers_added_to_every_block", "G0\rG1\r", "N10 G0\rN20 G1\r", 2},
        {"the_same", "G0\rG1\r", "G0\rG1\r", 0},
        {"lf_lines_kept", "N1 G0\nN2 G1\r\n", "N10 G0\nN20 G1\r\n", 1},
        {"a_line_added", "N1\rN2\rN3\r", "N1\rN2\rN2\rN3\r", 1},
        {"a_line_removed", "N1\rN2\rN3", "N1\rN3", 1},
        {"empty_to_text", "", "G0\r", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const TextEdits edits = TextEdits::between(c.before, c.after);
        EXPECT_EQ(edits.count(), c.edits);
        EXPECT_EQ(edits.applied(c.before, TextEdits::Forward), c.after);
        EXPECT_EQ(edits.applied(c.after, TextEdits::Backward), c.before);
    }
}

// A million places replaced by a plain text cost a few bytes each; the
// first piece that differs keeps every piece from then on, still right.
TEST(TextEdits, APlainReplacementKeepsItsTextOnce)
{
    QByteArray text;
    const int lines = 100000;
    for (int n = 0; n < lines; ++n)
        text += "G02 X" + QByteArray::number(n % 1000) + "\r";
    TextEdits same;
    for (qsizetype at = text.indexOf("G02"); at >= 0; at = text.indexOf("G02", at + 3))
        same.add(at, "G02", "G03");
    ASSERT_EQ(same.count(), lines);
    same.squeeze();
    EXPECT_LT(same.memoryBytes(), 4 * lines); // three one-byte numbers per edit
    QByteArray replaced = text;
    replaced.replace("G02", "G03");
    EXPECT_EQ(same.applied(text, TextEdits::Forward), replaced);

    TextEdits mixed;
    qsizetype n = 0;
    for (qsizetype at = text.indexOf("G02"); at >= 0; at = text.indexOf("G02", at + 3), ++n)
        mixed.add(at, "G02", n == lines / 2 ? "G2" : "G03");
    const QByteArray result = mixed.applied(text, TextEdits::Forward);
    EXPECT_EQ(result.size(), text.size() - 1);
    EXPECT_EQ(mixed.applied(result, TextEdits::Backward), text);
}

} // namespace
