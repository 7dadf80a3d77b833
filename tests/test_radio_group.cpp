/*
 * Drives a real RadioGroup widget through its public calls and through simulated clicks and keys,
 * then compares the reported index with the state of the buttons themselves. One table covers how
 * an index is clamped or cleared, and another covers where Tab lands; the plain tests between them
 * cover list errors, replaced entries, exclusivity and scrolling. Entries have to be set before an
 * index, because the index is judged against the entries present. The Tab cases also need a shown,
 * active window, since keyboard focus exists only there.
 */
#include "os/app_error.h"
#include "widgets/radio_group.h"

#include <QApplication>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <ostream>

#include <climits>

namespace
{

// Makes n distinct entries numbered from 0, so entry i reads "/dev/ttyS" followed by i and a test
// can tell which one it got; n = 0 gives an empty list.
QStringList names(int n)
{
    QStringList list;
    for (int i = 0; i < n; ++i)
        list << QStringLiteral("/dev/ttyS%1").arg(i);
    return list;
}

// Counts checked buttons by asking each one, independently of itemIndex(), so an index that is
// right while two buttons look chosen still fails.
int checkedButtons(const RadioGroup &group)
{
    int checked = 0;
    for (int i = 0; i < group.count(); ++i)
        checked += group.button(i)->isChecked() ? 1 : 0;
    return checked;
}

// One row: with `count` entries, setItemIndex(given) must leave itemIndex() at `expected`, where
// -1 means nothing chosen.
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
    // A cleared group must show no checked button at all, and otherwise exactly one.
    EXPECT_EQ(checkedButtons(group), c.expected < 0 ? 0 : 1);
    if (c.expected >= 0) {
        EXPECT_TRUE(group.button(c.expected)->isChecked());
    }
}

// Above the top the last entry is taken: 9 of 5 entries gives 4. Every negative value reads back
// as -1, so -2 is not kept as given. With no entries there is no last one, and even 0 gives -1.
// INT_MAX and INT_MIN are there for arithmetic on the index that could overflow.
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

    // Reading does not clamp as selecting does: 3 is the first index past three entries and raises
    // the error, where setItemIndex(3) would choose entry 2.
    for (int index : {-1, 3, 7}) {
        try {
            (void)group.item(index);
            // Without this line a call that failed to throw would pass unnoticed; being non-fatal,
            // it lets the remaining indexes run.
            ADD_FAILURE() << "no error for " << index;
        } catch (const AppError &error) {
            EXPECT_EQ(error.message(), QStringLiteral("List index out of bounds (%1)").arg(index));
        }
    }

    // With nothing chosen, selectedItem() has no entry to return and must throw rather than give
    // an empty string.
    group.setItemIndex(-1);
    EXPECT_THROW((void)group.selectedItem(), AppError);
    group.setItemIndex(1);
    EXPECT_EQ(group.selectedItem(), QStringLiteral("/dev/ttyS1"));
}

TEST(RadioGroup, NewEntriesReplaceTheOldOnesWithTheirTooltips)
{
    RadioGroup group(QStringLiteral("First Com Port"));
    group.setItems(names(4));
    // Index 3 does not exist among the two entries that follow, so a selection carried over would
    // be out of range.
    group.setItemIndex(3);

    group.setItems({QStringLiteral("/dev/ttyUSB0"), QStringLiteral("/dev/pts/7")},
                   {QStringLiteral("FTDI FT232R USB UART"), QString()});

    ASSERT_EQ(group.count(), 2);
    // The search is recursive and no event loop runs in between, so old buttons still waiting
    // under the group for a deferred delete would be counted too.
    EXPECT_EQ(group.findChildren<QRadioButton *>().size(), 2);
    // Replacing the entries drops the choice; it is not clamped to the new last entry.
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
    // Qt's exclusive button groups do not let the checked button simply be unchecked, so clearing
    // may have to lift exclusivity for a moment. If it stayed lifted, these two clicks would leave
    // both 1 and 0 checked.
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
    // Shown before the selection is made, so the scrolling is tested on a group that is already on
    // screen.
    group.show();
    group.setItemIndex(23);

    // The 24 entries must not stretch the group beyond the geometry it was given.
    EXPECT_EQ(group.size(), QSize(135, 137));
    QRadioButton *last = group.button(23);
    const QWidget *viewport = group.findChild<QScrollArea *>()->viewport();
    const QRect inViewport(last->mapTo(viewport, QPoint(0, 0)), last->size());
    EXPECT_TRUE(viewport->rect().contains(inViewport)) << "last entry not scrolled into view";
    // Entry 0 being out of view proves that the list really scrolled, and that the check above did
    // not pass because everything fitted.
    EXPECT_FALSE(viewport->rect().contains(
        QRect(group.button(0)->mapTo(viewport, QPoint(0, 0)), group.button(0)->size())));
}

// The keyboard reaches a group as one stop, on its choice: Tab from the
// control before lands on the checked button (on the first while nothing is
// chosen), however the choice was made, and the next Tab leaves the group.
struct TabCase {
    // `chosen` is what the program sets last; `expected` is the button Tab must reach, which is 0
    // when nothing is chosen. `byUser` puts a click on button 1 before that.
    const char *how;
    int chosen; // -1: nothing
    bool byUser;
    int expected;
};

void PrintTo(const TabCase &c, std::ostream *os)
{
    *os << c.how;
}

class RadioGroupTab : public ::testing::TestWithParam<TabCase>
{
};

TEST_P(RadioGroupTab, LandsOnTheChoiceAndLeavesTheGroupNext)
{
    const TabCase c = GetParam();
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *before = new QPushButton(QStringLiteral("before"));
    auto *group = new RadioGroup(QStringLiteral("&Data Bits"));
    auto *after = new QPushButton(QStringLiteral("after"));
    layout->addWidget(before);
    layout->addWidget(group);
    layout->addWidget(after);
    group->setItems(
        {QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("7"), QStringLiteral("8")});
    // Buttons made after the window's other controls: put them in place.
    QWidget::setTabOrder(before, group->button(0));
    // Chains each button to the one before, giving the order before, 5, 6, 7, 8, after. Tab must
    // still skip the entries that are not the group's stop.
    for (int i = 1; i < group->count(); ++i)
        QWidget::setTabOrder(group->button(i - 1), group->button(i));
    QWidget::setTabOrder(group->button(group->count() - 1), after);
    window.show();
    window.activateWindow();
    // QApplication::focusWidget() is null while no window of the program is active, so the key
    // clicks below would have no target.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    if (c.byUser) {
        // Clicked, then the choice moved on by the program (settings loaded).
        group->button(1)->click();
    }
    // After a click on button 1 the stop has to follow this call, to button 2 in one row and back
    // to button 0 in the row that clears.
    group->setItemIndex(c.chosen);
    before->setFocus(Qt::OtherFocusReason);

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), group->button(c.expected))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString()
                                        : "nothing");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), after);
    // Going backwards must enter the group at the same button, not at its last one.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), group->button(c.expected));
    // The arrow keys still move the choice inside the group.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    // Only rows with a choice are checked: Up moves 3 to 2, or 2 to 1, and focus goes along with
    // the choice.
    if (c.expected > 0 && c.chosen >= 0) {
        EXPECT_EQ(group->itemIndex(), c.expected - 1);
        EXPECT_EQ(QApplication::focusWidget(), group->button(c.expected - 1));
    }
}

INSTANTIATE_TEST_SUITE_P(Choices, RadioGroupTab,
                         ::testing::Values(TabCase{"chosen by the program", 3, false, 3},
                                           TabCase{"nothing chosen", -1, false, 0},
                                           TabCase{"clicked, then chosen by the program", 2, true,
                                                   2},
                                           TabCase{"cleared after a click", -1, true, 0}));

} // namespace
