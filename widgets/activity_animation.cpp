/*
 * Cycles through eight frames on a timer and paints them from cached pictures. play() arms the
 * timer, and each timeout moves to the next frame and arms it again until stop() cancels it. A
 * picture is drawn the first time its frame and playing state are painted, then reused until the
 * size or pixel ratio changes.
 */
#include "widgets/activity_animation.h"

#include "os/clock_grid.h"

#include <QPainter>
#include <QtMath>

ActivityAnimation::ActivityAnimation(QWidget *parent) : QWidget(parent)
{
    // Single-shot because the wait to the next grid line is worked out anew for each frame; a
    // fixed repeat would keep its own phase.
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] {
        advance();
        scheduleFrame();
    });
    setAccessibleName(QStringLiteral("Activity"));
}

void ActivityAnimation::play()
{
    // A second call must not throw a running animation back to frame 1.
    if (playing_)
        return;
    playing_ = true;
    frame_ = 1;
    scheduleFrame();
    update();
}

void ActivityAnimation::stop()
{
    playing_ = false;
    timer_.stop();
    frame_ = 1;
    update();
}

void ActivityAnimation::scheduleFrame()
{
    timer_.start(msToNextGridLine(interval_));
}

void ActivityAnimation::advance()
{
    // Frames count from 1: 1 % 8 + 1 gives 2, and 8 % 8 + 1 wraps to 1.
    frame_ = frame_ % FrameCount + 1;
    update();
}

void ActivityAnimation::paintEvent(QPaintEvent *)
{
    const qreal ratio = devicePixelRatioF();
    if (size() != framesSize_ || ratio != framesRatio_) {
        frames_ = {};
        framesSize_ = size();
        framesRatio_ = ratio;
    }
    // Frame 3 while playing uses slot 3 - 1 + 8 = 10; the stopped first frame uses slot 0.
    const int index = frame_ - 1 + (isPlaying() ? FrameCount : 0);
    QPixmap &shown = frames_[static_cast<std::size_t>(index)];
    if (shown.isNull()) {
        // At ratio 2 a 48 by 40 widget gets a 96 by 80 pixmap, while drawFrame() still works in
        // widget coordinates.
        QPixmap made(size() * ratio);
        made.setDevicePixelRatio(ratio);
        made.fill(Qt::transparent);
        QPainter p(&made);
        drawFrame(p, frame_, isPlaying());
        p.end();
        shown = made;
    }
    QPainter(this).drawPixmap(0, 0, shown);
}

void ActivityAnimation::drawFrame(QPainter &p, int frame, bool playing) const
{
    p.setRenderHint(QPainter::Antialiasing);

    // The screen being searched: a small monitor in the middle.
    const QPointF c(width() / 2.0, height() / 2.0);
    // Shapes are laid out on a 40-unit square, so s is 1 at the 48 by 40 size hint.
    const qreal s = qMin(width(), height()) / 40.0;
    QRectF screen(c.x() - 9 * s, c.y() - 8 * s, 18 * s, 13 * s);
    p.setPen(QPen(QColor(0x4D, 0x4D, 0x39), 1.2 * s));
    p.setBrush(QColor(0xA2, 0xD2, 0xE6));
    p.drawRoundedRect(screen, 1.5 * s, 1.5 * s);
    p.setBrush(QColor(0x4D, 0x4D, 0x39));
    p.drawRect(QRectF(c.x() - 5 * s, screen.bottom() + 1.5 * s, 10 * s, 2 * s));

    // The glass goes round the screen, one eighth of a turn per frame.
    const qreal angle = (frame - 1) * (2 * M_PI / FrameCount) - M_PI / 2;
    const qreal r = 11 * s;
    // Frame 1 puts the glass at the top and frame 3 (angle 0) at the right, so it moves clockwise;
    // 0.8 flattens the circle.
    const QPointF glass(c.x() + r * qCos(angle), c.y() + r * qSin(angle) * 0.8);
    const qreal lens = 5 * s;
    p.setPen(QPen(QColor(0x37, 0x59, 0x38), 2.4 * s, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(glass + QPointF(lens * 0.7, lens * 0.7), glass + QPointF(lens * 1.7, lens * 1.7));
    p.setPen(QPen(QColor(0x37, 0x59, 0x38), 1.6 * s));
    p.setBrush(QColor(255, 255, 255, playing ? 150 : 90));
    p.drawEllipse(glass, lens, lens);
}
