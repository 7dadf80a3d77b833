#pragma once
// Counts the rows a line of text fills in a wrapping text box: the same
// text layout the box uses, with its font, text options and row width.
// Most received lines are short, so a line whose glyph advances add up to
// clearly less than the row width is taken as one row without laying it
// out; only lines near or over the width go through the layout.
#include <QFont>
#include <QString>
#include <QTextOption>

#include <array>

class WrapRowCounter
{
public:
    WrapRowCounter();

    void configure(const QFont &font, qreal rowWidth, const QTextOption &option);

    // Rows that `line` fills; an empty line fills one.
    int rows(const QString &line) const;
    // The same, for a line whose advance() the caller has added up piece by
    // piece as it built the line (negative: not known).
    int rows(const QString &line, qreal width) const;
    // Whether a line of `length` characters whose advances add up to
    // `width` (>= 0) fills one row without being laid out: what rows(line,
    // width) takes as one row.
    bool fitsOneRow(qsizetype length, qreal width) const
    {
        return width <= rowWidth_ - 2.0 - 0.05 * static_cast<qreal>(length);
    }
    // The sum of the advances of `text`'s characters, as rows() adds them
    // up; negative when one of them must be laid out to know.
    qreal advance(QStringView text) const;
    // Rows by laying the line out, never by the shortcut.
    int laidOutRows(const QString &line) const;

private:
    QFont font_;
    QTextOption option_;
    qreal rowWidth_ = 0;
    // Advance of each character below 256; negative where the shortcut
    // must not be trusted (control characters that a line never holds;
    // 28 to 31 and 127 do occur, raw, and lay out with their advance).
    std::array<qreal, 256> advance_{};
};
