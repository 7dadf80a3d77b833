// The longest line of an appended text, counted without laying it out.
#include "editor/line_extent.h"

#include <QByteArray>
#include <gtest/gtest.h>

#include <vector>

namespace
{

struct ExtentCase {
    // Used as the test's name by the generator at the end of the suite, so it must be unique there
    // and made of letters, digits and underscores.
    const char *what;
    std::vector<QByteArray> pieces; // appended one after the other
    // In bytes, with the CR left out but a tab or control byte counted as one: "N1\x1b\r" gives 3.
    qsizetype widest;
    bool plain;
};

class LineExtentCases : public ::testing::TestWithParam<ExtentCase>
{
};

TEST_P(LineExtentCases, CountsTheLongestLineAcrossAppends)
{
    LineExtent extent;
    // The unfinished line has to carry over between calls: "N20 G0" brings 6 characters and "1
    // X100" another 6, so the widest is 12, though no single piece holds a line that long.
    for (const QByteArray &piece : GetParam().pieces)
        extent.append(piece.constData(), piece.size());
    EXPECT_TRUE(extent.known());
    EXPECT_EQ(extent.widest(), GetParam().widest);
    EXPECT_EQ(extent.plain(), GetParam().plain);
}

INSTANTIATE_TEST_SUITE_P(
    Text, LineExtentCases,
    ::testing::Values(
        ExtentCase{"empty", {}, 0, true}, ExtentCase{"one_line_without_cr", {"N10 G01"}, 7, true},
        ExtentCase{"longest_in_the_middle", {"N1\rN20 G01 X1\rN3\r"}, 10, true},
        ExtentCase{"a_line_split_over_appends", {"N1\rN20 G0", "1 X100", "\rN3"}, 12, true},
        ExtentCase{"the_unfinished_last_line_counts", {"N1\r", "N2 G01 X1 Y2"}, 12, true},
        ExtentCase{"cr_only", {"\r\r\r"}, 0, true},
        ExtentCase{"a_tab_is_not_plain", {"N1\tX1\r"}, 5, false},
        ExtentCase{"a_control_character_is_not_plain", {"N1\x1b\r"}, 3, false},
        ExtentCase{"delete_is_not_plain", {"N1\x7f"}, 3, false},
        ExtentCase{"a_high_byte_is_not_plain", {"N1 (\xe9)\r"}, 6, false}),
    [](const ::testing::TestParamInfo<ExtentCase> &p) { return p.param.what; });

TEST(LineExtent, FitsOnlyWithRoomToSpareAndWhilePlainAndKnown)
{
    LineExtent extent;
    extent.append("N10 G01\r", 8); // 7 characters
    // 7 characters and two of room, 10 px each.
    EXPECT_TRUE(extent.fitsWithin(10, 90));
    // (7 + 2) * 10 = 90, so one pixel less is already refused.
    EXPECT_FALSE(extent.fitsWithin(10, 89));
    EXPECT_FALSE(extent.fitsWithin(0, 1000)); // no font measured yet

    extent.forget();
    EXPECT_FALSE(extent.known());
    // The same text fitted in 90 px, so only the unknown state can refuse 1000.
    EXPECT_FALSE(extent.fitsWithin(10, 1000));
    extent.append("X", 1); // nothing is counted once unknown
    extent.clear();
    EXPECT_TRUE(extent.known());
    EXPECT_EQ(extent.widest(), 0);

    // One character needs just (1 + 2) * 10 = 30 px; the refusal comes from the byte not being
    // plain.
    extent.append("\x01", 1);
    EXPECT_FALSE(extent.fitsWithin(10, 1000));
}

} // namespace
