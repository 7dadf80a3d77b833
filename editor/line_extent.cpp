#include "editor/line_extent.h"

void LineExtent::clear()
{
    known_ = true;
    plain_ = true;
    widest_ = 0;
    last_ = 0;
}

void LineExtent::append(const char *bytes, qsizetype size)
{
    if (!known_)
        return;
    qsizetype last = last_;
    bool plain = plain_;
    for (qsizetype i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c == '\r') {
            if (last > widest_)
                widest_ = last;
            last = 0;
            continue;
        }
        ++last;
        plain = plain && c >= 0x20 && c < 0x7f;
    }
    last_ = last;
    plain_ = plain;
}

bool LineExtent::fitsWithin(qreal advance, qreal width) const
{
    if (!known_ || !plain_ || advance <= 0)
        return false;
    // Two characters of room: kerning, and the control's wrap test, which
    // breaks a line whose end only touches the edge.
    return qreal(widest() + 2) * advance <= width;
}
