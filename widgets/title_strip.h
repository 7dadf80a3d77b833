#pragma once
// A title strip across the top of a window that draws its own caption:
// centred text on a coloured band; dragging it with the left mouse button
// moves the window it belongs to, as a frame's caption bar would.
#include <QLabel>
#include <QPoint>
#include <QPointer>

class TitleStrip : public QLabel
{
    Q_OBJECT
public:
    explicit TitleStrip(QWidget *parent = nullptr);

    // The window a drag moves. When none is set, the strip's top-level
    // window moves.
    void setMovedWindow(QWidget *window) { moved_ = window; }
    QWidget *movedWindow() const;

    void setColors(const QColor &strip, const QColor &text);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QPointer<QWidget> moved_;
    bool dragging_ = false;
    QPoint lastGlobal_;
};
