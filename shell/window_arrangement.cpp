#include "shell/window_arrangement.h"

#include <QMdiArea>
#include <QMdiSubWindow>

#include <algorithm>

QList<QRect> verticalTiles(const QRect &area, int count, int minimumWidth)
{
    QList<QRect> tiles;
    if (count <= 0 || area.isEmpty())
        return tiles;
    const int columns = std::clamp(area.width() / std::max(1, minimumWidth), 1, count);
    // The first columns hold one window each; the remainder is spread over
    // the last columns so that no column holds more than one window more
    // than another.
    const int perColumn = count / columns;
    const int fuller = count % columns; // the last `fuller` columns hold one more
    int x = area.left();
    for (int c = 0; c < columns; ++c) {
        const int right = area.left() + area.width() * (c + 1) / columns;
        const int inColumn = perColumn + (c >= columns - fuller ? 1 : 0);
        for (int r = 0; r < inColumn; ++r) {
            const int top = area.top() + area.height() * r / inColumn;
            const int bottom = area.top() + area.height() * (r + 1) / inColumn;
            tiles << QRect(x, top, right - x, bottom - top);
        }
        x = right;
    }
    return tiles;
}

void tileVertically(QMdiArea *area, const QList<QMdiSubWindow *> &windows)
{
    QList<QMdiSubWindow *> tiled;
    for (QMdiSubWindow *w : windows) {
        if (w->isVisible() && !w->isMinimized())
            tiled << w;
    }
    // A maximised window is restored first, as tiling replaces its bounds.
    for (QMdiSubWindow *w : tiled) {
        if (w->isMaximized())
            w->showNormal();
    }
    const int minimumWidth = 160;
    const QList<QRect> tiles =
        verticalTiles(area->viewport()->rect(), int(tiled.size()), minimumWidth);
    for (qsizetype i = 0; i < tiled.size(); ++i)
        tiled[i]->setGeometry(tiles[i]);
}

void arrangeIcons(QMdiArea *area, const QList<QMdiSubWindow *> &windows)
{
    const QRect bounds = area->viewport()->rect();
    int x = bounds.left();
    int rowBottom = bounds.bottom() + 1;
    int rowHeight = 0;
    for (QMdiSubWindow *w : windows) {
        if (!w->isVisible() || !w->isMinimized())
            continue;
        const QSize size = w->size();
        if (x > bounds.left() && x + size.width() > bounds.right() + 1) {
            x = bounds.left();
            rowBottom -= rowHeight;
            rowHeight = 0;
        }
        w->move(x, rowBottom - size.height());
        x += size.width();
        rowHeight = std::max(rowHeight, size.height());
    }
}
