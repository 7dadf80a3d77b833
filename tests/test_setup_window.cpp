#include "line/line_settings.h"
#include "shell/setup_window.h"

#include "support/user_actions.h"
#include "widgets/drop_down_list.h"
#include "widgets/radio_group.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <gtest/gtest.h>

#include <algorithm>

using testsupport::accessibleAction;
using testsupport::mouseClick;

namespace
{

struct Placed {
    const char *name;
    const char *caption;
    QRect bounds; // in the parent's client coordinates
};

TEST(SetupDialog, ControlsSitWhereTheWindowIsDesigned)
{
    QWidget owner;
    SetupWindow setup(&owner);
    const Placed layout[] = {
        {"ComPorts", "First Com Port", {16, 8, 135, 137}},
        {"OtherComPorts", "Second Com Port", {152, 8, 135, 137}},
        {"GroupBox1", "&Baud Rate", {288, 8, 121, 137}},
        {"BaudRate", "BaudRate", {5, 16, 113, 21}},
        {"Parity", "&Parity", {16, 144, 81, 137}},
        {"DataBits", "&Data Bits", {96, 144, 81, 137}},
        {"StopBits", "&Stop Bits", {176, 144, 81, 137}},
        {"HandShaking", "Hardware handshaking", {264, 176, 145, 17}},
        // Ok and Cancel in the desktops' order, Cancel in the corner.
        {"Button1", "&Ok", {258, 254, 75, 25}},
        {"CancelButton", "Cancel", {338, 254, 75, 25}},
    };
    for (const Placed &p : layout) {
        auto *control = setup.findChild<QWidget *>(QLatin1String(p.name));
        ASSERT_NE(control, nullptr) << p.name;
        if (control == setup.HandShaking) {
            // May grow towards the window's edge to fit its caption.
            EXPECT_EQ(control->pos(), p.bounds.topLeft());
            EXPECT_EQ(control->height(), p.bounds.height());
        } else {
            EXPECT_EQ(control->geometry(), p.bounds) << p.name;
        }
        QString caption;
        if (auto *box = qobject_cast<QGroupBox *>(control))
            caption = box->title();
        else if (auto *button = qobject_cast<QAbstractButton *>(control))
            caption = button->text();
        else if (auto *list = qobject_cast<DropDownList *>(control))
            caption = list->text();
        EXPECT_EQ(caption, QLatin1String(p.caption)) << p.name;
    }
    EXPECT_EQ(setup.BaudRate->parentWidget(), setup.BaudRateBox);
}

TEST(SetupDialog, CheckBoxCaptionIsNotCutWhereTheWindowHasRoom)
{
    QWidget owner;
    SetupWindow setup(&owner);
    for (int points : {6, 8, 9, 14}) {
        owner.setFont(QFont(QStringLiteral("DejaVu Sans"), points));
        const int room = setup.width() - setup.HandShaking->x();
        const int wanted = setup.HandShaking->sizeHint().width();
        EXPECT_GE(setup.HandShaking->width(), std::min(wanted, room - 2)) << points;
        EXPECT_GE(setup.HandShaking->width(), 145) << points;
        EXPECT_LE(setup.HandShaking->x() + setup.HandShaking->width(), setup.width()) << points;
    }
    EXPECT_EQ(setup.font(), owner.font()); // the main window's font reaches the tool window
}

// The XON/XOFF box lives in the free space under the hardware box, between
// the stop bits and the window's edge, above the "&Ok" row, whatever the
// font; a caption too wide for one line breaks at a blank.
TEST(SetupDialog, SoftwareHandshakingBoxFitsUnderTheHardwareBox)
{
    QWidget owner;
    SetupWindow setup(&owner);
    const QString caption = QStringLiteral("Software handshaking (XON/XOFF)");
    ASSERT_EQ(setup.findChild<QCheckBox *>(QStringLiteral("SoftHandShaking")),
              setup.SoftHandShaking);
    EXPECT_EQ(setup.SoftHandShaking->accessibleName(), caption);
    EXPECT_FALSE(setup.SoftHandShaking->isChecked());
    const QRect freeArea(264, 193, 419 - 264 + 1, 254 - 193);
    for (int points : {6, 8, 9, 11, 14}) {
        SCOPED_TRACE(points);
        owner.setFont(QFont(QStringLiteral("DejaVu Sans"), points));
        const QRect box = setup.SoftHandShaking->geometry();
        EXPECT_TRUE(freeArea.contains(box))
            << box.x() << "," << box.y() << " " << box.width() << "x" << box.height();
        EXPECT_EQ(box.topLeft(), QPoint(264, 197));
        const QString text = setup.SoftHandShaking->text();
        EXPECT_EQ(QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')), caption);
        EXPECT_LE(text.count(QLatin1Char('\n')), 1);
        const QFontMetrics metrics(setup.SoftHandShaking->font());
        if (text.contains(QLatin1Char('\n'))) {
            // Broken only because one line would not fit.
            EXPECT_GT(metrics.horizontalAdvance(caption), freeArea.width() - 20);
            EXPECT_GE(box.height(), 2 * metrics.height());
        } else {
            EXPECT_GE(box.width(), metrics.horizontalAdvance(caption));
        }
        // The hardware box keeps its place.
        EXPECT_EQ(setup.HandShaking->pos(), QPoint(264, 176));
        EXPECT_EQ(setup.OkButton->geometry(), QRect(258, 254, 75, 25));
    }
}

TEST(SetupDialog, ListsHoldThePortEnumerationsInOrder)
{
    QWidget owner;
    SetupWindow setup(&owner);
    QStringList rates;
    for (int i = 0; i < setup.BaudRate->count(); ++i)
        rates << setup.BaudRate->itemText(i);
    // The design's list keeps its positions (the stored BAUDRATE); the
    // later rates follow it.
    EXPECT_EQ(rates, (QStringList{"110", "300", "600", "1200", "2400", "4800", "9600", "14400",
                                  "19200", "38400", "56000", "128000", "256000", "57600", "115200",
                                  "230400", "460800"}));
    for (int i = 0; i < rates.size(); ++i)
        EXPECT_EQ(rates[i].toUInt(), LineRates::rateOf(i)) << i;
    EXPECT_EQ(setup.Parity->items(), (QStringList{"None", "Odd", "Even", "Mark", "Space"}));
    // 4 data bits are left out: a Linux tty cannot do them.
    EXPECT_EQ(setup.DataBits->items(), (QStringList{"5", "6", "7", "8"}));
    EXPECT_EQ(setup.StopBits->items(), (QStringList{"1", "1.5", "2"}));
    EXPECT_EQ(setup.ComPorts->count(), 0);
    EXPECT_EQ(setup.OtherComPorts->count(), 0);
    // Nothing but the main window's loading puts a choice in.
    EXPECT_EQ(setup.BaudRate->itemIndex(), -1);
    EXPECT_EQ(setup.Parity->itemIndex(), -1);
}

TEST(SetupDialog, FixedSizeToolWindowHiddenAtStartAndNotModal)
{
    QWidget owner;
    owner.show();
    SetupWindow setup(&owner);
    EXPECT_EQ(setup.objectName(), QStringLiteral("CommsSetup"));
    EXPECT_EQ(setup.windowTitle(), QStringLiteral("First Comms Setup"));
    EXPECT_TRUE(setup.isWindow());
    EXPECT_EQ(setup.windowType(), Qt::Tool);
    EXPECT_FALSE(setup.isVisible());
    EXPECT_EQ(setup.size(), QSize(421, 288));
    EXPECT_EQ(setup.minimumSize(), setup.maximumSize());

    setup.show();
    EXPECT_EQ(setup.windowModality(), Qt::NonModal);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// What Cancel goes back to is what the window showed as it became
// visible, however it was shown; showing it again while open keeps that.
TEST(SetupDialog, RestoresTheChoicesItWasShownWith)
{
    QWidget owner;
    owner.show();
    SetupWindow setup(&owner);
    setup.ComPorts->setItems({"/dev/pts/3", "/dev/pts/4"});
    setup.OtherComPorts->setItems({"/dev/pts/3", "/dev/pts/4"});
    setup.ComPorts->setItemIndex(1);
    setup.OtherComPorts->setItemIndex(0);
    setup.BaudRate->setItemIndex(8);
    setup.Parity->setItemIndex(2);
    setup.DataBits->setItemIndex(2);
    setup.StopBits->setItemIndex(1);
    setup.SoftHandShaking->setChecked(true);
    auto state = [&setup] {
        return QList<int>{setup.ComPorts->itemIndex(),    setup.OtherComPorts->itemIndex(),
                          setup.BaudRate->itemIndex(),    setup.Parity->itemIndex(),
                          setup.DataBits->itemIndex(),    setup.StopBits->itemIndex(),
                          setup.HandShaking->isChecked(), setup.SoftHandShaking->isChecked()};
    };
    const QList<int> shown = state();

    setup.show();
    setup.ComPorts->button(0)->click();
    setup.BaudRate->setItemIndex(3);
    setup.Parity->button(4)->click();
    setup.DataBits->button(3)->click();
    setup.StopBits->setItemIndex(-1);
    setup.HandShaking->click();
    setup.SoftHandShaking->click();
    setup.showOver(&owner); // the toolbar button again, while open
    ASSERT_NE(state(), shown);

    setup.restoreShownChoices();
    EXPECT_EQ(state(), shown);
}

TEST(SetupDialog, CloseBoxRaisesOnCloseOnceHiddenWhileHidingDoesNot)
{
    QWidget owner;
    owner.show();
    SetupWindow setup(&owner);
    int closes = 0;
    bool hiddenWhenRaised = false;
    setup.OnClose = [&](QObject *sender) {
        EXPECT_EQ(sender, &setup);
        hiddenWhenRaised = !setup.isVisible();
        ++closes;
    };

    setup.show();
    setup.hide();
    EXPECT_EQ(closes, 0);

    setup.show();
    setup.ComPorts->setItems({"/dev/pts/3", "/dev/pts/4"});
    setup.ComPorts->setItemIndex(1);
    EXPECT_TRUE(setup.close()); // what the window system does for the close box
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(hiddenWhenRaised);
    // Showing again keeps what was chosen.
    setup.show();
    EXPECT_EQ(setup.ComPorts->itemIndex(), 1);
}

} // namespace

namespace
{

// Everything a click on a setup control can change: each group's choice
// and each check box.
QStringList setupState(const SetupWindow &setup)
{
    QStringList state;
    for (const RadioGroup *group : setup.findChildren<RadioGroup *>())
        state << group->objectName() + "=" + QString::number(group->itemIndex());
    for (const QAbstractButton *b : setup.findChildren<QAbstractButton *>()) {
        if (b->isCheckable())
            state << b->text() + (b->isChecked() ? "=on" : "=off");
    }
    return state;
}

} // namespace

// Toggling or pressing a radio button or check box through the
// accessibility interface chooses what a mouse click on it chooses.
TEST(SetupDialog, AccessibilityActionsChooseWhatAClickChooses)
{
    QWidget owner;
    int checkable = 0;
    const int count = [&] {
        SetupWindow setup(&owner);
        return int(setup.findChildren<QAbstractButton *>().size());
    }();
    for (int i = 0; i < count; ++i) {
        for (const QString &action : {QStringLiteral("Toggle"), QStringLiteral("Press")}) {
            SetupWindow clicked(&owner);
            SetupWindow acted(&owner);
            clicked.show();
            acted.show();
            QCoreApplication::processEvents();
            QAbstractButton *c = clicked.findChildren<QAbstractButton *>().at(i);
            QAbstractButton *a = acted.findChildren<QAbstractButton *>().at(i);
            if (!c->isCheckable())
                continue;
            checkable += action == "Toggle";
            for (const bool twice : {false, true}) {
                mouseClick(c);
                const bool offered = accessibleAction(a, action);
                if (!offered) {
                    EXPECT_NE(action, "Toggle") << c->text().toStdString();
                    break;
                }
                EXPECT_EQ(setupState(acted).join(" ").toStdString(),
                          setupState(clicked).join(" ").toStdString())
                    << c->text().toStdString() << " " << action.toStdString() << twice;
            }
        }
    }
    EXPECT_GT(checkable, 10); // parity, data bits, stop bits, the handshaking boxes
}
