/*
 * Checks how DropDownList ties its selected index to its text, whether set by index, picked from
 * the list, typed or given as a caption. The rule throughout is that text matching no entry reads
 * as index -1. The tests share one list of 13 rates.
 */
#include "widgets/drop_down_list.h"

#include <QLineEdit>
#include <gtest/gtest.h>

#include <ostream>

namespace
{

const QStringList Rates = {"110",   "300",   "600",   "1200",  "2400",   "4800",  "9600",
                           "14400", "19200", "38400", "56000", "128000", "256000"};

struct IndexCase {
    int given;
    int expected;
};

// Readable case names in the test list.
void PrintTo(const IndexCase &c, std::ostream *os)
{
    *os << "index " << c.given;
}

class DropDownListIndex : public ::testing::TestWithParam<IndexCase>
{
};

TEST_P(DropDownListIndex, OutsideTheEntriesShowsNoSelection)
{
    const IndexCase c = GetParam();
    DropDownList list;
    list.setItems(Rates);
    // Starts from a valid choice, so an index outside the list has to clear it and not merely
    // leave it alone.
    list.setItemIndex(3);

    list.setItemIndex(c.given);

    EXPECT_EQ(list.itemIndex(), c.expected);
    EXPECT_EQ(list.text(), c.expected < 0 ? QString() : Rates.at(c.expected));
}

// With 13 entries, 12 is the last valid index and 13 the first one past the end. Negative values
// other than -1 also read back as -1.
INSTANTIATE_TEST_SUITE_P(Rules, DropDownListIndex,
                         ::testing::Values(IndexCase{0, 0}, IndexCase{12, 12}, IndexCase{6, 6},
                                           IndexCase{13, -1}, IndexCase{20, -1}, IndexCase{-1, -1},
                                           IndexCase{-2, -1}));

TEST(DropDownList, CaptionTextReadsAsNoSelectionUntilAChoiceIsMade)
{
    DropDownList list;
    // The caption is not one of the entries, so it shows as text while the index stays -1.
    list.setText(QStringLiteral("BaudRate"));
    list.setItems(Rates);

    EXPECT_EQ(list.text(), QStringLiteral("BaudRate"));
    EXPECT_EQ(list.itemIndex(), -1);

    list.setCurrentIndex(8); // picked from the drop-down
    EXPECT_EQ(list.itemIndex(), 8);
    EXPECT_EQ(list.text(), QStringLiteral("19200"));
}

TEST(DropDownList, TypedTextSelectsOnlyAnEntryItNamesExactly)
{
    DropDownList list;
    list.setItems(Rates);
    list.setItemIndex(0);

    struct Typed {
        const char *text;
        int expected;
    };
    for (const Typed t : {Typed{"9600", 6}, Typed{" 9600 ", 6}, Typed{"960", -1}, Typed{"9601", -1},
                          Typed{"", -1}, Typed{"256000", 12}}) {
        // Blanks around the text are ignored, so " 9600 " gives 6, but the beginning of an entry,
        // such as "960", selects nothing.
        list.lineEdit()->setText(QString::fromLatin1(t.text));
        EXPECT_EQ(list.itemIndex(), t.expected) << t.text;
    }
    // Typing never adds entries.
    EXPECT_EQ(list.count(), Rates.size());
}

} // namespace
