#include "monitor/wrap_rows.h"

#include <QFontMetricsF>
#include <QTextLayout>

WrapRowCounter::WrapRowCounter()
{
    configure(QFont(), qreal(INT_MAX), QTextOption());
}

void WrapRowCounter::configure(const QFont &font, qreal rowWidth, const QTextOption &option)
{
    font_ = font;
    rowWidth_ = rowWidth;
    option_ = option;
    const QFontMetricsF fm(font_);
    for (int c = 0; c < 256; ++c) {
        if (c < 0x1C || (c >= 0x80 && c < 0xA0))
            advance_[c] = -1;
        else
            advance_[c] = fm.horizontalAdvance(QChar(c));
    }
}

int WrapRowCounter::rows(const QString &line) const
{
    // Kerning and rounding can move a shaped line's width a little away
    // from the sum of its advances; the margin keeps the shortcut on the
    // safe side, and anything inside it is laid out.
    const qreal limit = rowWidth_ - 2.0 - 0.05 * static_cast<qreal>(line.size());
    qreal sum = 0;
    for (const QChar ch : line) {
        const ushort u = ch.unicode();
        if (u > 0xFF || advance_[u] < 0)
            return laidOutRows(line);
        sum += advance_[u];
        if (sum > limit)
            return laidOutRows(line);
    }
    return 1;
}

qreal WrapRowCounter::advance(QStringView text) const
{
    qreal sum = 0;
    for (const QChar ch : text) {
        const ushort u = ch.unicode();
        if (u > 0xFF || advance_[u] < 0)
            return -1;
        sum += advance_[u];
    }
    return sum;
}

int WrapRowCounter::rows(const QString &line, qreal width) const
{
    if (width < 0)
        return rows(line);
    // The test of rows(), on the whole sum at once: the sum only grows as
    // characters are added, so it is over the limit at the end exactly when
    // it went over on the way.
    return fitsOneRow(line.size(), width) ? 1 : laidOutRows(line);
}

int WrapRowCounter::laidOutRows(const QString &line) const
{
    QTextLayout layout(line, font_);
    layout.setTextOption(option_);
    layout.beginLayout();
    int n = 0;
    for (;;) {
        QTextLine row = layout.createLine();
        if (!row.isValid())
            break;
        row.setLineWidth(rowWidth_);
        ++n;
    }
    layout.endLayout();
    return n;
}
