// The monitor windows' small controls: flat buttons with their group rules,
// the title strip that moves its window, the activity animation, the
// flat text box, and the scroll bar that repaints only for a visible change.
#include "support/wait.h"
#include "widgets/activity_animation.h"
#include "widgets/flat_button.h"
#include "widgets/flat_memo.h"
#include "widgets/steady_scroll_bar.h"
#include "widgets/title_strip.h"

#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <functional>

using testsupport::waitUntil;

namespace
{

// Four buttons under one parent, which must stay the first member: the buttons' initializers take
// its address, and it deletes them when it goes. start and stop share group 1, toggle is alone in
// group 2, and plain is given no group.
struct Bar {
    QWidget parent;
    FlatButton *start = new FlatButton("Start", &parent);
    FlatButton *stop = new FlatButton("Stop", &parent);
    FlatButton *toggle = new FlatButton("Save Log", &parent);
    FlatButton *plain = new FlatButton("Plain", &parent);
    Bar()
    {
        start->setGroupIndex(1);
        stop->setGroupIndex(1);
        // Group 1 does not get setAllowAllUp, so one of its buttons is put down here as the
        // starting state.
        stop->setChecked(true);
        toggle->setGroupIndex(2);
        // Without this the only button of a group could not be released again by a click.
        toggle->setAllowAllUp(true);
    }
    // One letter for each button in the order start, stop, toggle, plain: D when down, u when up.
    // A new Bar gives "uDuu".
    QString state() const
    {
        QString s;
        for (const FlatButton *b : {start, stop, toggle, plain})
            s += b->isChecked() ? 'D' : 'u';
        return s;
    }
};

} // namespace

TEST(FlatButton, FollowsItsGroupRules)
{
    // Clicks in order, and the down state of start/stop/toggle/plain after
    // each; every click is reported whatever it did to the state.
    struct Step {
        const char *click;
        const char *state;
    };
    // The steps build on each other, starting from "uDuu". Clicking start raises stop, and a
    // second click leaves start down because its group must keep one. toggle goes down and up
    // again, and plain is never left down.
    const Step steps[] = {
        {"start", "DuuU"},  {"start", "DuuU"},  {"stop", "uDuU"},  {"stop", "uDuU"},
        {"toggle", "uDDU"}, {"toggle", "uDuU"}, {"plain", "uDuU"}, {"start", "DuuU"},
    };
    Bar bar;
    int clicks = 0;
    for (FlatButton *b : {bar.start, bar.stop, bar.toggle, bar.plain})
        QObject::connect(b, &QAbstractButton::clicked, [&] { ++clicks; });
    int n = 0;
    for (const Step &s : steps) {
        FlatButton *b = QString(s.click) == "start"    ? bar.start
                        : QString(s.click) == "stop"   ? bar.stop
                        : QString(s.click) == "toggle" ? bar.toggle
                                                       : bar.plain;
        b->click();
        ++n;
        // The table writes the last place as U, while state() only knows u, so the expected text
        // is brought to that form first.
        EXPECT_EQ(bar.state(), QString(s.state).replace('U', 'u')) << "step " << n;
        EXPECT_EQ(clicks, n);
    }
}

TEST(FlatButton, PuttingOneDownByProgramRaisesTheOthersOfItsGroup)
{
    Bar bar;
    // stop was down in a new Bar, so the first letter turning to D and the second to u shows both
    // halves of the rule.
    bar.start->setChecked(true);
    EXPECT_EQ(bar.state(), "Duuu");
    bar.toggle->setChecked(true);
    EXPECT_EQ(bar.state(), "DuDu") << "other groups are not touched";
}

TEST(FlatButton, WorksFromTheKeyboard)
{
    Bar bar;
    bar.parent.show();
    bar.start->setFocus();
    // Press and release are both needed, as a QAbstractButton clicks when the space bar is let go.
    // The events are sent straight to the button, so no real keyboard input is involved.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " ");
    QApplication::sendEvent(bar.start, &press);
    QApplication::sendEvent(bar.start, &release);
    EXPECT_EQ(bar.state(), "Duuu");
}

TEST(TitleStrip, DraggingWithTheLeftButtonMovesItsWindow)
{
    QMdiArea area;
    area.resize(800, 600);
    auto *child = new QMdiSubWindow;
    auto *strip = new TitleStrip;
    strip->setText("Monitor 1 - /dev/ttyUSB0");
    child->setWidget(strip);
    area.addSubWindow(child);
    strip->setMovedWindow(child);
    area.show();
    // Placed after show(), since the area chooses a position of its own for a new window. The
    // expected positions below count from here.
    child->move(50, 40);

    // Takes a global point and works out the local one at the moment of sending. The strip moves
    // along with its window, so a local point computed earlier would no longer match the global
    // one.
    auto send = [&](QEvent::Type type, QPoint global, Qt::MouseButton button,
                    Qt::MouseButtons buttons) {
        QMouseEvent e(type, strip->mapFromGlobal(QPointF(global)), QPointF(global), button, buttons,
                      Qt::NoModifier);
        QApplication::sendEvent(strip, &e);
    };
    const QPoint start = strip->mapToGlobal(QPoint(10, 5));
    send(QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, start + QPoint(30, 0), Qt::NoButton, Qt::LeftButton);
    // Both moves are measured from the press, so the last one alone decides: 50 + 70 and 40 + 25
    // give (120, 65). Adding the moves up would give x = 150.
    send(QEvent::MouseMove, start + QPoint(70, 25), Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, start + QPoint(70, 25), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(child->pos(), QPoint(120, 65));

    // Computed anew because the strip has moved with the window since the first press.
    const QPoint again = strip->mapToGlobal(QPoint(10, 5));
    send(QEvent::MouseButtonPress, again, Qt::RightButton, Qt::RightButton);
    send(QEvent::MouseMove, again + QPoint(30, 30), Qt::NoButton, Qt::RightButton);
    send(QEvent::MouseMove, again + QPoint(60, 60), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(child->pos(), QPoint(120, 65)) << "only the left button drags";
}

TEST(ActivityAnimation, PlaysItsEightFramesOverAndOver)
{
    ActivityAnimation a;
    a.setFrameInterval(5);
    EXPECT_FALSE(a.isPlaying());
    a.play();
    EXPECT_TRUE(a.isPlaying());
    // Starts with the frame shown right after play(), then gains an entry whenever the polled
    // frame differs from the last one.
    std::vector<int> seen{a.frame()};
    ASSERT_TRUE(waitUntil([&] {
        if (a.frame() != seen.back())
            seen.push_back(a.frame());
        // Ten entries take in a full round and the step back: 1 to 8, then 1 and 2.
        return seen.size() >= 10;
    }));
    // Frames 1 to 8 in order, then 1 again; no frame is ever outside.
    for (size_t i = 0; i < seen.size(); ++i)
        EXPECT_EQ(seen[i], int(i % 8) + 1) << i;
    a.stop();
    EXPECT_FALSE(a.isPlaying());
    // The last recorded frame was 2, so a 1 here means that stop() goes back to the first frame
    // and does not just halt.
    EXPECT_EQ(a.frame(), 1);
}

TEST(FlatMemo, TurnsWhiteWhileFocusedOrUnderTheMouse)
{
    FlatMemo memo;
    const QColor idle(0xD7, 0xD7, 0xC8);
    // Only the first two colours are checked here: the idle background and the one used while
    // focused or under the mouse.
    memo.setColors(idle, Qt::white, QColor(0x4D, 0x4D, 0x39), QColor(0xA0, 0x95, 0x83));
    memo.show();
    EXPECT_EQ(memo.backgroundColor(), idle);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&memo, &enter);
    EXPECT_EQ(memo.backgroundColor(), QColor(Qt::white));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&memo, &leave);
    EXPECT_EQ(memo.backgroundColor(), idle);
    memo.activateWindow();
    memo.setFocus();
    // Focus arrives only once the window system has activated the window, so it is waited for.
    ASSERT_TRUE(waitUntil([&] { return memo.hasFocus(); }));
    // Activating the window may have put the pointer over it as well.
    QApplication::sendEvent(&memo, &leave);
    // With the pointer reported as gone, focus alone has to keep the background white.
    EXPECT_EQ(memo.backgroundColor(), QColor(Qt::white));
    memo.clearFocus();
    EXPECT_EQ(memo.backgroundColor(), idle);
}

TEST(FlatMemo, ReportsWhenItsWrappingChanges)
{
    FlatMemo memo;
    memo.resize(300, 200);
    memo.show();
    int changes = 0;
    QObject::connect(&memo, &FlatMemo::layoutChanged, [&] { ++changes; });
    memo.resize(200, 200);
    QCoreApplication::sendPostedEvents();
    // A single resize may be reported more than once, so only a lower limit is checked.
    EXPECT_GE(changes, 1);
    const int afterResize = changes;
    memo.resize(200, 100); // height only: wrapping stays
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(changes, afterResize);
    QFont f = memo.font();
    f.setPointSize(f.pointSize() + 4);
    memo.setFont(f);
    // No posted events are delivered first: the report must have come by the time setFont()
    // returns.
    EXPECT_GT(changes, afterResize);
}

namespace
{

// Counts the paint events of any widget class and then lets it paint as usual. grab() paints
// through the same method, so it raises the count too.
template <class Base> struct PaintCounted : Base {
    using Base::Base;
    int paints = 0;
    void paintEvent(QPaintEvent *event) override
    {
        ++paints;
        Base::paintEvent(event);
    }
};

} // namespace

TEST(SteadyScrollBar, RepaintsOnlyWhenTheSliderOrAnEndLooksDifferent)
{
    // A long received text grows by a few lines and follows its end: the
    // range moves first, the value after, and the slider stays put.
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *bar = new PaintCounted<SteadyScrollBar>(Qt::Vertical);
    auto *other = new PaintCounted<QWidget>();
    layout->addWidget(bar);
    layout->addWidget(other);
    bar->setFixedSize(14, 224);
    other->setFixedSize(20, 20);
    // A page of 17 in a range of 2000 is less than 2 of the bar's 224 pixels. Going from 17 to 18
    // changes that share by about a tenth of a pixel.
    bar->setRange(0, 2000);
    bar->setPageStep(17);
    bar->setValue(2000);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return bar->paints > 0 && other->paints > 0; }));

    // After each step another widget of the window is repainted and waited
    // for: a repaint of the bar asked for by then has been made with it.
    auto paintsAfter = [&](const std::function<void()> &change) {
        const int before = bar->paints;
        const int otherBefore = other->paints;
        change();
        other->update();
        EXPECT_TRUE(waitUntil([&] { return other->paints > otherBefore; }));
        return bar->paints - before;
    };
    struct Step {
        const char *name;
        std::function<void()> change;
        bool repaints;
    };
    // Each step starts where the previous one ended, so their order matters. After the second the
    // value is 2003 at the end of the range; a maximum of 2010 leaves it 7 short, which is what
    // brings the bottom arrow to life.
    const Step steps[] = {
        {"grows and follows",
         [&] {
             // Spans both calls so that they count as one change. Between them the value 2000 is 3
             // short of the new end, a state that must not lead to a repaint.
             const SteadyScrollBar::Changes changes(bar);
             bar->setRange(0, 2003);
             bar->setValue(2003);
         },
         false},
        {"a page step the slider is too small to show", [&] { bar->setPageStep(18); }, false},
        {"grows, not followed: the bottom arrow comes alive", [&] { bar->setMaximum(2010); }, true},
        {"scrolled back to the top", [&] { bar->setValue(0); }, true},
        {"one line down: the top arrow comes alive", [&] { bar->setValue(1); }, true},
        {"range shrinks to a screen", [&] { bar->setRange(0, 40); }, true},
        {"nothing to scroll", [&] { bar->setRange(0, 0); }, true},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        const int spared = bar->sparedRepaints();
        const int paints = paintsAfter(step.change);
        if (step.repaints) {
            EXPECT_GE(paints, 1);
        } else {
            EXPECT_EQ(paints, 0);
            // Zero paints alone would also result if the change never reached the bar; the raised
            // counter shows that a repaint was considered and left out.
            EXPECT_GT(bar->sparedRepaints(), spared);
        }
    }
}

TEST(SteadyScrollBar, ASliderRepaintedAloneLooksAsIfTheWholeBarWas)
{
    // Only where the slider was and where it is are painted when nothing
    // else changed: what is on the screen must equal a whole new painting.
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *bar = new PaintCounted<SteadyScrollBar>(Qt::Vertical);
    layout->addWidget(bar);
    bar->setFixedSize(14, 224);
    bar->setRange(0, 40);
    bar->setPageStep(17);
    bar->setValue(40);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return bar->paints > 0; }));
    QScreen *screen = window.screen();
    // The value follows the maximum, so the slider stays at the bottom and only its length
    // changes: 17 of 57 at the start, 17 of 92 at 75, 17 of 58 at 41. Growing ranges uncover
    // groove and shrinking ones cover it again.
    for (int max : {43, 47, 52, 60, 75, 50, 41}) {
        SCOPED_TRACE(max);
        // Read anew in each round, because the grab() at the end of the previous one has also
        // counted as a paint.
        const int before = bar->paints;
        {
            // The inner block ends this object before the wait, so the grouped change is complete
            // by then.
            const SteadyScrollBar::Changes changes(bar);
            bar->setMaximum(max);
            bar->setValue(max);
        }
        ASSERT_TRUE(waitUntil([&] { return bar->paints > before; }));
        // grabWindow() counts its coordinates from the corner of the window, not of the bar.
        const QPoint at = bar->mapTo(&window, QPoint(0, 0));
        const QImage onScreen =
            screen->grabWindow(window.winId(), at.x(), at.y(), bar->width(), bar->height())
                .toImage()
                .convertToFormat(QImage::Format_RGB32);
        // Paints the whole bar afresh into an image, while onScreen holds what the partial
        // repaints have left. Both use one pixel format so that equal colours compare equal.
        const QImage whole = bar->grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(onScreen.size(), whole.size());
        // Grows to the rectangle around all differing pixels, for the failure message only.
        // Differences at (2,3) and (5,7) would print as 2,3 4x5.
        QRect diff;
        for (int y = 0; y < whole.height(); ++y)
            for (int x = 0; x < whole.width(); ++x)
                if (onScreen.pixel(x, y) != whole.pixel(x, y))
                    diff |= QRect(x, y, 1, 1);
        EXPECT_TRUE(onScreen == whole) << "differs in " << diff.x() << "," << diff.y() << " "
                                       << diff.width() << "x" << diff.height();
    }
}
