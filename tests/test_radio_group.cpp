/*
 * Checks that a radio group keeps its selected index, its buttons and its entries in step. Tests
 * fill a group of their own with setItems, select by setItemIndex or by clicking, and compare the
 * index, the entries or the buttons themselves with what is expected. Entries are set first
 * because an index is clamped against the current count. A table covers the clamping; separate
 * tests cover errors, replaced entries, clicks and scrolling.
 */
#include "os/app_error.h"
#include "widgets/radio_group.h"

#include <QRadioButton>
#include <QScrollArea>
#include <gtest/gtest.h>

#include <ostream>

#include <climits>

namespace
{

QStringList names(int n)
{
    QStringList list;
    for (int i = 0; i < n; ++i)
        list << QStringLiteral("/dev/ttyS%1").arg(i);
    return list;
}

// Counts the buttons instead of trusting itemIndex, so a second checked one is noticed.
int checkedButtons(const RadioGroup &group)
{
    int checked = 0;
    for (int i = 0; i < group.count(); ++i)
        checked += group.button(i)->isChecked() ? 1 : 0;
    return checked;
}

struct IndexCase {
    int count;
    int given;
    int expected;
};

// Readable case names in the test list.
void PrintTo(const IndexCase &c, std::ostream *os)
{
    *os << "count " << c.count << ", index " << c.given;
}

class RadioGroupIndex : public ::testing::TestWithParam<IndexCase>
{
};

TEST_P(RadioGroupIndex, ClampsAtTheTopAndClearsBelowZero)
{
    const IndexCase c = GetParam();
    RadioGroup group(QStringLiteral("&Parity"));
    group.setItems(names(c.count));
    // Start from a selection, so clearing has something to undo.
    group.setItemIndex(0);

    group.setItemIndex(c.given);

    EXPECT_EQ(group.itemIndex(), c.expected);
    EXPECT_EQ(checkedButtons(group), c.expected < 0 ? 0 : 1);
    if (c.expected >= 0) {
        EXPECT_TRUE(group.button(c.expected)->isChecked());
    }
}

// An index past the end selects the last entry, so 9 of 5 gives 4; below zero gives -1, no
// selection. With no entries even 0 gives -1. The INT_MAX and INT_MIN rows guard against
// arithmetic that overflows.
INSTANTIATE_TEST_SUITE_P(Rules, RadioGroupIndex,
                         ::testing::Values(IndexCase{5, 0, 0}, IndexCase{5, 4, 4},
                                           IndexCase{5, 9, 4}, IndexCase{5, 5, 4},
                                           IndexCase{5, INT_MAX, 4}, IndexCase{5, -1, -1},
                                           IndexCase{5, -2, -1}, IndexCase{5, INT_MIN, -1},
                                           IndexCase{1, 1, 0}, IndexCase{1, 0, 0},
                                           IndexCase{0, 0, -1}, IndexCase{0, 1, -1},
                                           IndexCase{0, -1, -1}));

TEST(RadioGroup, ItemOutsideTheEntriesRaisesTheListError)
{
    RadioGroup group(QStringLiteral("First Com Port"));
    group.setItems(names(3));
    EXPECT_EQ(group.item(2), QStringLiteral("/dev/ttyS2"));

    for (int index : {-1, 3, 7}) {
        try {
            (void)group.item(index);
            // Records the failure without leaving the loop, so the remaining indexes are still
            // tried.
            ADD_FAILURE() << "no error for " << index;
        } catch (const AppError &error) {
            EXPECT_EQ(error.message(), QStringLiteral("List index out of bounds (%1)").arg(index));
        }
    }

    group.setItemIndex(-1);
    EXPECT_THROW((void)group.selectedItem(), AppError);
    group.setItemIndex(1);
    EXPECT_EQ(group.selectedItem(), QStringLiteral("/dev/ttyS1"));
}

TEST(RadioGroup, NewEntriesReplaceTheOldOnesWithTheirTooltips)
{
    RadioGroup group(QStringLiteral("First Com Port"));
    group.setItems(names(4));
    // Index 3 doesn't exist among the two new entries, so a selection carried over would show.
    group.setItemIndex(3);

    group.setItems({QStringLiteral("/dev/ttyUSB0"), QStringLiteral("/dev/pts/7")},
                   {QStringLiteral("FTDI FT232R USB UART"), QString()});

    ASSERT_EQ(group.count(), 2);
    // Counts real child widgets: old buttons merely hidden or awaiting deletion would make this 6.
    EXPECT_EQ(group.findChildren<QRadioButton *>().size(), 2);
    EXPECT_EQ(group.itemIndex(), -1);
    EXPECT_EQ(group.button(0)->text(), QStringLiteral("/dev/ttyUSB0"));
    EXPECT_EQ(group.button(0)->toolTip(), QStringLiteral("FTDI FT232R USB UART"));
    EXPECT_TRUE(group.button(1)->toolTip().isEmpty());
}

TEST(RadioGroup, UserPickIsTheIndexAndOnlyOneStaysChecked)
{
    RadioGroup group(QStringLiteral("&Stop Bits"));
    group.setItems({QStringLiteral("1"), QStringLiteral("1.5"), QStringLiteral("2")});
    group.setItemIndex(0);

    group.button(2)->click();
    EXPECT_EQ(group.itemIndex(), 2);
    EXPECT_EQ(checkedButtons(group), 1);

    // Clearing and picking again must still be exclusive.
    group.setItemIndex(-1);
    // Two clicks are needed: if clearing had left the buttons non-exclusive, the first would look
    // right and the second would leave both checked.
    group.button(1)->click();
    group.button(0)->click();
    EXPECT_EQ(group.itemIndex(), 0);
    EXPECT_EQ(checkedButtons(group), 1);
}

TEST(RadioGroup, ManyEntriesScrollInsideTheGroupAndTheSelectionIsShown)
{
    RadioGroup group(QStringLiteral("First Com Port"));
    group.setGeometry(16, 8, 135, 137);
    group.setItems(names(24));
    group.show();
    group.setItemIndex(23);

    EXPECT_EQ(group.size(), QSize(135, 137));
    QRadioButton *last = group.button(23);
    const QWidget *viewport = group.findChild<QScrollArea *>()->viewport();
    const QRect inViewport(last->mapTo(viewport, QPoint(0, 0)), last->size());
    EXPECT_TRUE(viewport->rect().contains(inViewport)) << "last entry not scrolled into view";
    // The first entry being out of view proves that the list scrolled, and that the viewport isn't
    // simply tall enough for all 24.
    EXPECT_FALSE(viewport->rect().contains(
        QRect(group.button(0)->mapTo(viewport, QPoint(0, 0)), group.button(0)->size())));
}

} // namespace
