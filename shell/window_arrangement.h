#pragma once
// Arrangements of the child windows that QMdiArea does not offer itself.
#include <QList>
#include <QRect>

class QMdiArea;
class QMdiSubWindow;

// Vertical tiling: side by side in columns of the whole height, as many
// columns as fit at `minimumWidth` each; windows that do not get a column
// of their own share the last columns, stacked. Minimised and hidden
// windows are left where they are.
QList<QRect> verticalTiles(const QRect &area, int count, int minimumWidth);
void tileVertically(QMdiArea *area, const QList<QMdiSubWindow *> &windows);

// Lines the minimised windows up along the bottom edge, left to right, in
// rows upward when one row is full.
void arrangeIcons(QMdiArea *area, const QList<QMdiSubWindow *> &windows);
