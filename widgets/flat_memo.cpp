#include "widgets/flat_memo.h"

#include <QScrollBar>
#include <QTextDocument>

FlatMemo::FlatMemo(QWidget *parent)
    : QPlainTextEdit(parent), idle_(0xD7, 0xD7, 0xC8), active_(Qt::white)
{
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The text box holds traffic, not a document being written: an undo
    // history would keep every line ever shown.
    setUndoRedoEnabled(false);
    setAttribute(Qt::WA_Hover);
    updateBackground();
}

void FlatMemo::setColors(const QColor &idle, const QColor &active, const QColor &text,
                         const QColor &border)
{
    idle_ = idle;
    active_ = active;
    QPalette pal = palette();
    pal.setColor(QPalette::Text, text);
    // A plain box frame is drawn in the window-text colour.
    pal.setColor(QPalette::WindowText, border);
    setPalette(pal);
    updateBackground();
}

qreal FlatMemo::textRowWidth() const
{
    const int w = viewport()->width();
    if (w <= 0)
        return qreal(INT_MAX);
    return w - 2 * document()->documentMargin();
}

void FlatMemo::updateBackground()
{
    highlighted_ = focused_ || underMouse_;
    QPalette pal = palette();
    pal.setColor(QPalette::Base, highlighted_ ? active_ : idle_);
    setPalette(pal);
}

void FlatMemo::focusInEvent(QFocusEvent *event)
{
    QPlainTextEdit::focusInEvent(event);
    focused_ = true;
    updateBackground();
}

void FlatMemo::focusOutEvent(QFocusEvent *event)
{
    QPlainTextEdit::focusOutEvent(event);
    // Told by the event itself: while it is delivered the widget may still
    // count as the focus widget.
    focused_ = false;
    updateBackground();
}

void FlatMemo::enterEvent(QEnterEvent *event)
{
    underMouse_ = true;
    updateBackground();
    QPlainTextEdit::enterEvent(event);
}

void FlatMemo::leaveEvent(QEvent *event)
{
    underMouse_ = false;
    updateBackground();
    QPlainTextEdit::leaveEvent(event);
}

bool FlatMemo::viewportEvent(QEvent *event)
{
    const bool handled = QPlainTextEdit::viewportEvent(event);
    // Wrapping follows the viewport, whatever resized it (window, frame,
    // scroll bar).
    if (event->type() == QEvent::Resize && viewport()->width() != lastViewportWidth_) {
        lastViewportWidth_ = viewport()->width();
        emit layoutChanged();
    }
    return handled;
}

void FlatMemo::changeEvent(QEvent *event)
{
    QPlainTextEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        emit layoutChanged();
}
