/*
 * Keeps the panel's colour in the widget's own palette, under the Window role that auto-fill
 * paints as background.
 */
#include "widgets/flat_panel.h"

FlatPanel::FlatPanel(QWidget *parent) : QFrame(parent)
{
    setFrameStyle(QFrame::NoFrame);
    setAutoFillBackground(true);
}

void FlatPanel::setColor(const QColor &color)
{
    QPalette pal = palette();
    pal.setColor(QPalette::Window, color);
    setPalette(pal);
}

QColor FlatPanel::color() const
{
    return palette().color(QPalette::Window);
}
