#pragma once
// A scroll bar that repaints only when what it shows changes. A receiving
// editor's document grows with every batch of lines, and every batch moves
// the range; on a long text the slider moves or shrinks by a pixel only now
// and then, yet a plain scroll bar repaints all of itself each time, its
// style's gradients and frame lines included.
#include <QRect>
#include <QScrollBar>

class SteadyScrollBar : public QScrollBar
{
public:
    explicit SteadyScrollBar(Qt::Orientation orientation, QWidget *parent = nullptr);

    // Range, step and value changes made while one of these lives are
    // judged together when the last one ends: a text that grows and then
    // follows its end moves the range first (the slider up a little) and
    // the value after (back where it was).
    class Changes
    {
    public:
        explicit Changes(SteadyScrollBar *bar);
        ~Changes();
        Changes(const Changes &) = delete;
        Changes &operator=(const Changes &) = delete;

    private:
        SteadyScrollBar *bar_;
    };

    // How many repaints changes asked for that changed nothing on screen.
    int sparedRepaints() const { return spared_; }

protected:
    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // What a style draws a scroll bar from, besides its size, its state
    // flags and the mouse: where the slider is, and whether either end is
    // reached (the arrow there looks disabled) or there is nothing to scroll.
    struct Look {
        QRect slider;
        bool atMinimum = false;
        bool atMaximum = false;
        bool empty = false;
        bool operator==(const Look &) const = default;
    };
    Look look() const;
    // Repaints what no longer looks as it was last painted.
    void judge(SliderChange change);

    Look painted_;
    bool paintedOnce_ = false;
    int spared_ = 0;
    int changesOpen_ = 0;
    bool changed_ = false;
};
