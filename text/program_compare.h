#pragma once
// Whether two part programs are the same program, and where they differ.
//
// One rule for every place that compares (the command line's compare, the
// Compare window, the DNC server's check of a program it received): two
// programs are equal when their lines are, after
// - any end of block (CR LF, LF, CR) counts as the same line end,
// - blanks at the end of a line are dropped,
// - empty lines and '%' lines are dropped,
// - with ignoreBlockNumbers, the N word that begins a block is dropped
//   (with the blanks after it), so a renumbered program equals its source.
// The lines compared are pieces of the texts themselves, never copies, so a
// comparison of two 100 MB programs costs a line table, not their text.
#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <vector>

struct CompareOptions {
    bool ignoreBlockNumbers = false;
};

// The lines of a program that take part in a comparison.
class ComparedLines
{
public:
    // `text` must outlive this object.
    ComparedLines(QByteArrayView text, const CompareOptions &options);

    qsizetype size() const { return qsizetype(lines_.size()); }
    // The line as it is compared (a copy: a block skip before an ignored
    // number makes it two pieces of the text).
    QByteArray line(qsizetype i) const;
    // The line's number in the text it came from, counting from 1.
    qint64 sourceLine(qsizetype i) const { return lines_[size_t(i)].sourceLine; }
    bool sameLine(qsizetype i, const ComparedLines &other, qsizetype j) const;

    // One compared line: bytes [offset, offset + length) of the text but
    // for `gapLength` bytes from offset + gapAt (an ignored block number
    // after a block skip).
    struct Line {
        qsizetype offset = 0;
        qint64 sourceLine = 0;
        std::uint32_t length = 0;
        std::uint32_t gapAt = 0;
        std::uint32_t gapLength = 0;
        std::uint32_t hash = 0;
    };

private:
    QByteArrayView text_;
    std::vector<Line> lines_;
};

// Whether the two texts are equal under the rule above. Reads both once,
// side by side, and keeps nothing.
bool programsEqual(QByteArrayView a, QByteArrayView b, const CompareOptions &options);

// A run of compared lines that differ: lines [aFirst, aFirst + aCount) of
// the first program stand where [bFirst, bFirst + bCount) of the second do
// (a count of 0: lines only one side has). Indices into ComparedLines.
struct LineDifference {
    qsizetype aFirst = 0;
    qsizetype aCount = 0;
    qsizetype bFirst = 0;
    qsizetype bCount = 0;
};

// How far the search for the shortest differences goes. Its time grows with
// the lines times the edits, its memory with the square of the edits.
struct DiffLimits {
    qint64 work = 200'000'000; // lines compared
    qsizetype maxEdits = 2000; // lines removed plus lines added: 16 MB
};

// The differences between two programs, fewest edits first (Myers'
// difference algorithm on the lines between the common head and tail).
// Past a limit the middle between the common head and tail is given as one
// difference, so two unrelated 100 MB programs still answer at once, as
// "everything from here to there differs".
std::vector<LineDifference> diffLines(const ComparedLines &a, const ComparedLines &b,
                                      const DiffLimits &limits = {});
