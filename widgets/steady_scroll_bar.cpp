#include "widgets/steady_scroll_bar.h"

#include <QStyle>
#include <QStyleOptionSlider>

SteadyScrollBar::SteadyScrollBar(Qt::Orientation orientation, QWidget *parent)
    : QScrollBar(orientation, parent)
{
}

SteadyScrollBar::Changes::Changes(SteadyScrollBar *bar) : bar_(bar)
{
    if (bar_)
        ++bar_->changesOpen_;
}

SteadyScrollBar::Changes::~Changes()
{
    if (!bar_ || --bar_->changesOpen_ > 0 || !bar_->changed_)
        return;
    bar_->changed_ = false;
    bar_->judge(SliderValueChange);
}

SteadyScrollBar::Look SteadyScrollBar::look() const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    Look l;
    l.slider =
        style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
    l.atMinimum = value() == minimum();
    l.atMaximum = value() == maximum();
    l.empty = minimum() == maximum();
    return l;
}

void SteadyScrollBar::sliderChange(SliderChange change)
{
    // A resize, a new style, hovering or pressing repaint by their own
    // paths; only these changes come here.
    if (change == SliderOrientationChange) {
        QScrollBar::sliderChange(change);
        return;
    }
    if (changesOpen_ > 0) {
        changed_ = true;
        return;
    }
    judge(change);
}

void SteadyScrollBar::judge(SliderChange change)
{
    const Look now = look();
    if (paintedOnce_ && now == painted_) {
        ++spared_;
        return;
    }
    Look moved = painted_;
    moved.slider = now.slider;
    if (paintedOnce_ && now == moved) {
        // Only the slider moved or changed its length: the groove and the
        // arrows look as they did, so only where it was and where it is
        // are painted (with the outline and shadow a style draws just
        // outside it). A whole bar's gradients are split across the GUI
        // thread pool, which costs more than they do.
        constexpr int kOutline = 3;
        update(
            painted_.slider.united(now.slider).adjusted(-kOutline, -kOutline, kOutline, kOutline));
        return;
    }
    QScrollBar::sliderChange(change);
}

void SteadyScrollBar::paintEvent(QPaintEvent *event)
{
    painted_ = look();
    paintedOnce_ = true;
    QScrollBar::paintEvent(event);
}
