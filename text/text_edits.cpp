/*
 * Records the changes that turn one text into another in compact form and replays them. An edit is
 * stored as three numbers in one byte string, with its removed and inserted bytes going to two
 * separate piece stores. Edits must be added in ascending order, because positions are kept as
 * distances from the previous edit's end. A comparison builds such a record either line by line
 * or, when the line counts differ, as one replaced range.
 */
#include "text/text_edits.h"

#include <algorithm>
#include <cstring>

void TextEdits::Pieces::append(QByteArrayView piece)
{
    // While all pieces are equal, `bytes` holds a single copy and pieceCount says how often it
    // stands. Three times S1 and then S2 is expanded to S1S1S1S2, and allEqual stays false from
    // there on.
    if (pieceCount == 0) {
        bytes = piece.toByteArray();
    } else if (allEqual && piece != QByteArrayView(bytes)) {
        // The first piece that differs: from here on every piece is kept.
        QByteArray all;
        all.reserve(bytes.size() * pieceCount + piece.size());
        for (qsizetype i = 0; i < pieceCount; ++i)
            all.append(bytes);
        all.append(piece);
        bytes = std::move(all);
        allEqual = false;
    } else if (!allEqual) {
        bytes.append(piece);
    }
    ++pieceCount;
}

void TextEdits::putNumber(quint64 value)
{
    // Seven bits per byte, lowest first, with the high bit set when more follow: 300 is stored as
    // 0xAC 0x02, and values below 128 take one byte.
    while (value >= 0x80) {
        steps_.append(char(0x80 | (value & 0x7f)));
        value >>= 7;
    }
    steps_.append(char(value));
}

void TextEdits::add(qsizetype position, QByteArrayView oldBytes, QByteArrayView newBytes)
{
    // `position` counts in the old text and must not lie before the previous edit's end, or the
    // unsigned difference wraps. After an edit of 2 bytes at 10, one at 20 is stored as 8.
    putNumber(quint64(position - oldEnd_));
    putNumber(quint64(oldBytes.size()));
    putNumber(quint64(newBytes.size()));
    old_.append(oldBytes);
    new_.append(newBytes);
    oldEnd_ = position + oldBytes.size();
    ++count_;
}

qsizetype TextEdits::memoryBytes() const
{
    return qsizetype(sizeof *this) + steps_.capacity() + old_.bytes.capacity() +
           new_.bytes.capacity();
}

void TextEdits::squeeze()
{
    steps_.squeeze();
    old_.bytes.squeeze();
    new_.bytes.squeeze();
}

QByteArray TextEdits::applied(QByteArrayView text, Direction direction) const
{
    QByteArray out;
    out.reserve(text.size());
    qsizetype read = 0; // in `text`
    forEach(direction, [&](const Step &step) {
        // Positions are in the text as changed so far, which is `out` plus
        // what is still to be read.
        const qsizetype unchanged = step.position - out.size();
        out.append(text.sliced(read, unchanged));
        out.append(step.inserted);
        read += unchanged + step.removed;
    });
    out.append(text.sliced(read));
    return out;
}

TextEdits TextEdits::between(QByteArrayView before, QByteArrayView after)
{
    TextEdits edits;
    const char *b = before.data(), *a = after.data();
    const qsizetype bSize = before.size(), aSize = after.size();
    qsizetype bPos = 0, aPos = 0;
    bool sameLines = true;
    for (;;) {
        const auto *bCr =
            static_cast<const char *>(std::memchr(b + bPos, '\r', size_t(bSize - bPos)));
        const auto *aCr =
            static_cast<const char *>(std::memchr(a + aPos, '\r', size_t(aSize - aPos)));
        const qsizetype bEnd = bCr ? bCr - b : bSize;
        const qsizetype aEnd = aCr ? aCr - a : aSize;
        const qsizetype bLength = bEnd - bPos, aLength = aEnd - aPos;
        if (bLength != aLength || std::memcmp(b + bPos, a + aPos, size_t(bLength)) != 0) {
            const qsizetype shorter = std::min(bLength, aLength);
            qsizetype head = 0;
            while (head < shorter && b[bPos + head] == a[aPos + head])
                ++head;
            qsizetype tail = 0;
            // The tail may not reach into the head: AA against AAA has head 2 and tail 0, so one A
            // is inserted at 2.
            while (tail < shorter - head && b[bEnd - 1 - tail] == a[aEnd - 1 - tail])
                ++tail;
            edits.add(bPos + head, before.sliced(bPos + head, bLength - head - tail),
                      after.sliced(aPos + head, aLength - head - tail));
        }
        if (!bCr || !aCr) {
            // The line-by-line edits hold only if both texts run out of CRs on the same line;
            // otherwise they are discarded for the single range below.
            sameLines = !bCr && !aCr;
            break;
        }
        bPos = bEnd + 1;
        aPos = aEnd + 1;
    }
    if (sameLines)
        return edits;
    // Lines came or went: the part between the common beginning and end.
    const qsizetype shorter = std::min(bSize, aSize);
    qsizetype head = 0;
    while (head < shorter && b[head] == a[head])
        ++head;
    qsizetype tail = 0;
    while (tail < shorter - head && b[bSize - 1 - tail] == a[aSize - 1 - tail])
        ++tail;
    TextEdits one;
    // A CR B CR C against A CR C has head 2 and tail 1, so the 2 bytes B CR are removed and
    // nothing is inserted.
    if (head < bSize - tail || head < aSize - tail)
        one.add(head, before.sliced(head, bSize - head - tail),
                after.sliced(head, aSize - head - tail));
    return one;
}
