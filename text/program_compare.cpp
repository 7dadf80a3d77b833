/*
 * Compares two programs by the lines that matter, leaving out empty lines, '%' lines and, on
 * request, block numbers. LineReader turns a text into Line records: an offset, a length, an
 * optional gap and a hash, without copying bytes. programsEqual runs two readers side by side and
 * stops at the first difference, while ComparedLines keeps the records so that diffLines can
 * compare lines in any order. Both rely on sameBytes to tell whether two lines match.
 */
#include "text/program_compare.h"

#include "text/gcode_words.h"

#include <algorithm>
#include <cstring>

namespace
{

using Line = ComparedLines::Line;

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Reads a text line by line and gives each line that takes part in a
// comparison; the others are skipped.
class LineReader
{
public:
    LineReader(QByteArrayView text, const CompareOptions &options) : text_(text), options_(options)
    {
    }

    bool next(Line &out)
    {
        const char *data = text_.data();
        const qsizetype size = text_.size();
        while (pos_ < size) {
            const qsizetype start = pos_;
            qsizetype end = start;
            while (end < size && data[end] != '\r' && data[end] != '\n') {
                const void *cr = std::memchr(data + end, '\r', size_t(size - end));
                const qsizetype crAt = cr ? static_cast<const char *>(cr) - data : size;
                const void *lf = std::memchr(data + end, '\n', size_t(crAt - end));
                end = lf ? static_cast<const char *>(lf) - data : crAt;
            }
            pos_ = end;
            if (pos_ < size) {
                ++pos_;
                if (data[end] == '\r' && pos_ < size && data[pos_] == '\n')
                    ++pos_;
            }
            // Counts skipped lines too, so sourceLine is the line's number in the text, beginning
            // at 1.
            ++line_;
            qsizetype from = start;
            qsizetype to = end;
            // Trailing blanks never take part. Leading ones do, unless a block number directly
            // after them is dropped.
            while (to > from && isBlank(data[to - 1]))
                --to;
            qsizetype first = from;
            while (first < to && isBlank(data[first]))
                ++first;
            if (first == to || data[first] == '%')
                continue;
            qsizetype gapAt = 0;
            qsizetype gapLength = 0;
            if (options_.ignoreBlockNumbers) {
                // The offsets in place are relative to from, not to the text, so from is added
                // wherever they are used on data.
                const BlockNumberPlace place =
                    findBlockNumber(QByteArrayView(data + from, to - from));
                if (place.found) {
                    qsizetype rest = from + place.wordEnd;
                    while (rest < to && isBlank(data[rest]))
                        ++rest;
                    if (from + place.wordStart == first) {
                        from = rest; // the usual case: the number began the line
                    } else {
                        // Something stands before the number, so it is cut out of the middle:
                        // "/N10 G1" gets gapAt 1 and gapLength 4, and reads as "/G1".
                        gapAt = place.wordStart;
                        gapLength = rest - (from + place.wordStart);
                    }
                    // A line that held nothing but its number is skipped like an empty one.
                    if (from == to)
                        continue;
                }
            }
            out.offset = from;
            out.length = std::uint32_t(to - from);
            out.gapAt = std::uint32_t(gapAt);
            out.gapLength = std::uint32_t(gapLength);
            out.sourceLine = line_;
            out.hash = hashOf(out);
            return true;
        }
        return false;
    }

    template <typename Byte> void forEachByte(const Line &line, Byte byte) const
    {
        const char *p = text_.data() + line.offset;
        for (std::uint32_t i = 0; i < line.length; ++i) {
            // The length test matters because gapAt is 0 when there is no gap: a gapLength of 0
            // would wrap i around and repeat index 0 forever. With gap 1 and length 4, i goes from
            // 1 to 4 and the loop moves it to 5.
            if (i == line.gapAt && line.gapLength) {
                i += line.gapLength - 1;
                continue;
            }
            byte(p[i]);
        }
    }

    // The gap is left out of the hash, so "/N10 G1" and "/N20 G1" get the same one when block
    // numbers are ignored.
    std::uint32_t hashOf(const Line &line) const
    {
        std::uint32_t h = 2166136261u; // FNV-1a
        forEachByte(line, [&h](char c) {
            h ^= std::uint8_t(c);
            h *= 16777619u;
        });
        return h;
    }

    QByteArray bytesOf(const Line &line) const
    {
        QByteArray out;
        out.reserve(line.length);
        forEachByte(line, [&out](char c) { out.append(c); });
        return out;
    }

private:
    QByteArrayView text_;
    CompareOptions options_;
    qsizetype pos_ = 0;
    qint64 line_ = 0;
};

// Unequal hashes or visible lengths settle most of the work cheaply; equal hashes prove nothing,
// so the bytes are still compared.
bool sameBytes(QByteArrayView ta, const Line &a, QByteArrayView tb, const Line &b)
{
    if (a.hash != b.hash || a.length - a.gapLength != b.length - b.gapLength)
        return false;
    if (!a.gapLength && !b.gapLength)
        return std::memcmp(ta.data() + a.offset, tb.data() + b.offset, a.length) == 0;
    // A gap may sit at a different place in each line, so the visible bytes are copied out first.
    // Empty options do no harm here: the gap is already stored in the Line.
    return LineReader(ta, {}).bytesOf(a) == LineReader(tb, {}).bytesOf(b);
}

} // namespace

// Stores positions in the text rather than copies of its lines.
ComparedLines::ComparedLines(QByteArrayView text, const CompareOptions &options) : text_(text)
{
    LineReader reader(text, options);
    Line line;
    while (reader.next(line))
        lines_.push_back(line);
}

// The index counts kept lines, not source lines, and is not checked. The result lacks trailing
// blanks and any dropped number.
QByteArray ComparedLines::line(qsizetype i) const
{
    return LineReader(text_, {}).bytesOf(lines_[size_t(i)]);
}

bool ComparedLines::sameLine(qsizetype i, const ComparedLines &other, qsizetype j) const
{
    return sameBytes(text_, lines_[size_t(i)], other.text_, other.lines_[size_t(j)]);
}

// Two texts that have no lines taking part, such as an empty one and one with just "%", are equal.
bool programsEqual(QByteArrayView a, QByteArrayView b, const CompareOptions &options)
{
    LineReader ra(a, options);
    LineReader rb(b, options);
    Line la;
    Line lb;
    for (;;) {
        const bool moreA = ra.next(la);
        const bool moreB = rb.next(lb);
        if (moreA != moreB)
            return false;
        if (!moreA)
            return true;
        if (!sameBytes(a, la, b, lb))
            return false;
    }
}

// Returns the differences in order, each as a first line and a count on both sides, in indexes of
// kept lines. A count of 0 on one side is a pure insertion or removal. When a limit is reached,
// the whole middle is returned as one difference.
std::vector<LineDifference> diffLines(const ComparedLines &a, const ComparedLines &b,
                                      const DiffLimits &limits)
{
    std::vector<LineDifference> out;
    qsizetype n = a.size();
    qsizetype m = b.size();
    // The common head and tail cost no search.
    qsizetype head = 0;
    while (head < n && head < m && a.sameLine(head, b, head))
        ++head;
    // Stopping at head keeps a line from being used twice: with "A A" against "A", the head takes
    // one line and the tail none, which leaves one removed line.
    while (n > head && m > head && a.sameLine(n - 1, b, m - 1)) {
        --n;
        --m;
    }
    const qsizetype aLen = n - head;
    const qsizetype bLen = m - head;
    if (aLen == 0 && bLen == 0)
        return out;
    if (aLen == 0 || bLen == 0) {
        out.push_back({head, aLen, head, bLen});
        return out;
    }

    // Myers: for each count of edits d, the furthest x reached on every
    // diagonal k = x - y; each round's row is kept to walk the path back.
    // The rows hold 2d + 1 entries, so memory grows with the square of the
    // differences, not with the programs.
    const qsizetype maxD = std::min<qsizetype>(aLen + bLen, limits.maxEdits);
    std::vector<std::vector<std::int32_t>> rows;
    std::vector<std::int32_t> v{0, 0, 0}; // diagonals -1..1 for d = 0
    qint64 work = 0;
    qsizetype found = -1;
    const auto sameAt = [&](qsizetype x, qsizetype y) { return a.sameLine(head + x, b, head + y); };
    // The work limit is tested between rounds, so the round in progress is finished and may exceed
    // it.
    for (qsizetype d = 0; d <= maxD && work <= limits.work; ++d) {
        // v holds diagonals -d-1 .. d+1 of round d-1, at index k + d + 1.
        std::vector<std::int32_t> next(size_t(2 * d + 3), -1);
        const auto at = [&](const std::vector<std::int32_t> &row, qsizetype dd, qsizetype k) {
            const qsizetype i = k + dd + 1;
            return (i < 0 || i >= qsizetype(row.size())) ? qsizetype(-1)
                                                         : qsizetype(row[size_t(i)]);
        };
        // Each edit changes k by one, so after d edits k is odd or even as d is, and every second
        // diagonal is enough.
        for (qsizetype k = -d; k <= d; k += 2) {
            qsizetype x;
            if (d == 0)
                x = 0;
            else if (k == -d || (k != d && at(v, d - 1, k - 1) < at(v, d - 1, k + 1)))
                x = at(v, d - 1, k + 1); // down: a line of b inserted
            else
                x = at(v, d - 1, k - 1) + 1; // right: a line of a removed
            qsizetype y = x - k;
            if (x > aLen || y > bLen || x < 0 || y < 0) {
                // -1 marks a diagonal that left the rectangle of the two middles.
                next[size_t(k + d + 1)] = -1;
                continue;
            }
            while (x < aLen && y < bLen && sameAt(x, y)) {
                ++x;
                ++y;
            }
            work += 1 + x;
            next[size_t(k + d + 1)] = std::int32_t(x);
            if (x >= aLen && y >= bLen) {
                found = d;
                break;
            }
        }
        // The row is copied, since it is needed both here for the way back and in v for the next
        // round.
        rows.push_back(next);
        v = std::move(next);
        if (found >= 0)
            break;
    }
    if (found < 0) {
        // No path within the limits: the middle is reported as changed as a whole, which is coarse
        // but still covers every difference.
        out.push_back({head, aLen, head, bLen});
        return out;
    }

    // Walk back from the end, one edit per round, collecting the edits.
    struct Edit {
        bool removeA;
        qsizetype x, y; // position before the edit
    };
    std::vector<Edit> edits;
    qsizetype x = aLen;
    qsizetype y = bLen;
    for (qsizetype d = found; d > 0; --d) {
        const std::vector<std::int32_t> &prev = rows[size_t(d - 1)];
        const qsizetype k = x - y;
        const auto at = [&](qsizetype kk) {
            const qsizetype i = kk + (d - 1) + 1;
            return (i < 0 || i >= qsizetype(prev.size())) ? qsizetype(-1)
                                                          : qsizetype(prev[size_t(i)]);
        };
        // Has to be the same choice as in the forward search, ties included, or the walk would
        // follow a path that was never taken.
        const bool down = k == -d || (k != d && at(k - 1) < at(k + 1));
        const qsizetype prevK = down ? k + 1 : k - 1;
        const qsizetype prevX = at(prevK);
        const qsizetype prevY = prevX - prevK;
        // The edit took (prevX, prevY) to the start of this round's snake.
        edits.push_back({!down, prevX, prevY});
        // This is where the previous round ended, after its matching lines, so the next step finds
        // its diagonal from it.
        x = prevX;
        y = prevY;
    }
    // The edits were collected from the end, and merging needs them in ascending order.
    std::reverse(edits.begin(), edits.end());
    // Neighbouring edits make one difference.
    for (const Edit &e : edits) {
        const qsizetype ax = head + e.x;
        const qsizetype by = head + e.y;
        if (!out.empty()) {
            LineDifference &last = out.back();
            // An edit joins the last difference if it begins where that one ends on both sides.
            // One line replaced by another gives a removal at (0, 0) and an insertion at (1, 0),
            // which merge into {0, 1, 0, 1}. Matching lines in between would move both positions
            // on and start a new difference.
            if (last.aFirst + last.aCount == ax && last.bFirst + last.bCount == by) {
                (e.removeA ? last.aCount : last.bCount) += 1;
                continue;
            }
        }
        out.push_back(e.removeA ? LineDifference{ax, 1, by, 0} : LineDifference{ax, 0, by, 1});
    }
    return out;
}
