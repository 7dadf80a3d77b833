#include "widgets/title_strip.h"

#include <QMouseEvent>

TitleStrip::TitleStrip(QWidget *parent) : QLabel(parent)
{
    setAlignment(Qt::AlignCenter);
    setAutoFillBackground(true);
    // The caption is the window's, not selectable text.
    setTextInteractionFlags(Qt::NoTextInteraction);
    setTextFormat(Qt::PlainText);
}

QWidget *TitleStrip::movedWindow() const
{
    return moved_ ? moved_.data() : window();
}

void TitleStrip::setColors(const QColor &strip, const QColor &text)
{
    QPalette pal = palette();
    pal.setColor(QPalette::Window, strip);
    pal.setColor(QPalette::WindowText, text);
    setPalette(pal);
}

void TitleStrip::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QLabel::mousePressEvent(event);
        return;
    }
    dragging_ = true;
    lastGlobal_ = event->globalPosition().toPoint();
    if (QWidget *w = movedWindow())
        w->raise();
    event->accept();
}

void TitleStrip::mouseMoveEvent(QMouseEvent *event)
{
    if (!dragging_ || !(event->buttons() & Qt::LeftButton)) {
        QLabel::mouseMoveEvent(event);
        return;
    }
    // Move by the pointer's travel since the last event; positions of a
    // child window are relative to its parent, so a delta works for child
    // and top-level windows alike.
    const QPoint global = event->globalPosition().toPoint();
    const QPoint delta = global - lastGlobal_;
    lastGlobal_ = global;
    if (QWidget *w = movedWindow(); w && !delta.isNull())
        w->move(w->pos() + delta);
    event->accept();
}

void TitleStrip::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        dragging_ = false;
    QLabel::mouseReleaseEvent(event);
}
