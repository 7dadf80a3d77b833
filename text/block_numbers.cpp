/*
 * Rewrites a program's block numbers line by line into a new byte array. Both public functions
 * hand forEachLine a callback that appends the changed line body, and forEachLine then appends the
 * original line end, so the line count never changes. Where a number stands, or could go, is
 * decided by findBlockNumber.
 */
#include "text/block_numbers.h"

#include "text/gcode_words.h"

#include <cstring>

namespace
{

// Calls `each(line)` for every line of `text`, then appends its line end
// (CR, LF or CR LF, as it was) to `out`.
template <typename Each> void forEachLine(QByteArrayView text, QByteArray &out, Each each)
{
    const char *data = text.data();
    const qsizetype size = text.size();
    qsizetype pos = 0;
    while (pos < size) {
        qsizetype end = pos;
        while (end < size && data[end] != '\r' && data[end] != '\n') {
            // Most of a line is not a line end: jump to the next CR.
            const void *cr = std::memchr(data + end, '\r', size_t(size - end));
            const qsizetype crAt = cr ? static_cast<const char *>(cr) - data : size;
            // The search for LF stops at the CR just found, so the nearer of the two ends the
            // line. After this step end is at a line end or at the end of the text, and the loop
            // stops.
            const void *lf = std::memchr(data + end, '\n', size_t(crAt - end));
            end = lf ? static_cast<const char *>(lf) - data : crAt;
        }
        each(QByteArrayView(data + pos, end - pos));
        if (end < size) {
            qsizetype next = end + 1;
            // CR LF counts as one end, otherwise an empty line would appear between the two bytes.
            if (data[end] == '\r' && next < size && data[next] == '\n')
                ++next;
            out.append(data + end, next - end);
            end = next;
        }
        pos = end;
    }
}

// The width counts digits without the sign: 10 with width 4 gives "0010", and -5 gives "-0005".
void appendNumber(QByteArray &out, qint64 number, int width)
{
    char digits[24];
    int n = 0;
    const bool negative = number < 0;
    // Negating after adding 1 keeps the smallest qint64 from overflowing; the missing 1 is added
    // back as unsigned.
    quint64 value = negative ? quint64(-(number + 1)) + 1 : quint64(number);
    // Digits come out last one first and are appended in reverse below. The loop runs at least
    // once, so 0 gives "0".
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value);
    if (negative)
        out.append('-');
    for (int pad = n; pad < width; ++pad)
        out.append('0');
    while (n)
        out.append(digits[--n]);
}

} // namespace

QByteArray renumberBlocks(QByteArrayView text, const RenumberOptions &options)
{
    QByteArray out;
    out.reserve(text.size() + text.size() / 8 + 16);
    qint64 number = options.start;
    forEachLine(text, out, [&](QByteArrayView line) {
        const BlockNumberPlace place = findBlockNumber(line);
        if (place.found) {
            // The copy includes the N itself, so its case survives: with number 10, "n5 G0"
            // becomes "n10 G0".
            out.append(line.data(), place.digitsStart);
            appendNumber(out, number, options.width);
            out.append(line.data() + place.wordEnd, line.size() - place.wordEnd);
        } else if (options.everyBlock && place.hasWord && !place.programNumberLine) {
            // A block skip stays in front: "/G1" becomes "/N10 G1".
            out.append(line.data(), place.insertAt);
            out.append('N');
            appendNumber(out, number, options.width);
            out.append(' ');
            out.append(line.data() + place.insertAt, line.size() - place.insertAt);
        } else {
            out.append(line.data(), line.size());
            // Leaves before the step is added, so lines without a new number cause no gap in the
            // sequence.
            return;
        }
        number += options.step;
    });
    return out;
}

QByteArray removeBlockNumbers(QByteArrayView text)
{
    QByteArray out;
    out.reserve(text.size());
    forEachLine(text, out, [&](QByteArrayView line) {
        const BlockNumberPlace place = findBlockNumber(line);
        if (!place.found) {
            out.append(line.data(), line.size());
            return;
        }
        // The blanks after the number go with it, but those before it stay: "  N10 G1" becomes "
        // G1". A line holding just a number becomes empty.
        qsizetype rest = place.wordEnd;
        while (rest < line.size() && (line[rest] == ' ' || line[rest] == '\t'))
            ++rest;
        out.append(line.data(), place.wordStart);
        out.append(line.data() + rest, line.size() - rest);
    });
    return out;
}
