#pragma once
// The words of one block of a part program, as the colouring, the block
// numbering and the program facts all read them, so that what is coloured
// as a block number is the number that renumbering changes.
//
// A block is one line without its line end. Everything in it belongs to
// exactly one token, so the tokens of a line cover it end to end:
// - "( ... )" is a comment (one left open runs to the end of the line), and
//   so is everything from a ';' on;
// - a line whose first character after blanks is '%' is a program mark as
//   a whole ("%", "%_N_PART_MPF");
// - '/' at the start of a block, with an optional digit ("/2"), is a block
//   skip;
// - a letter followed by a value is a word: a number ("X-12.5", "N0010",
//   "G.5"), a variable ("X#101") or an expression ("X[#1+2]"). A letter
//   with no value is unreadable, as a control would reject it;
// - ':' followed by digits at the start of a block is a program number, as
//   'O' is (the ISO form of it on some controls);
// - blanks, and what is neither (an '=' of an assignment, a '#' variable
//   standing alone), are plain text.
#include <QByteArrayView>

#include <cstdint>

enum class GcodeWordKind : std::uint8_t {
    Plain = 0,     // blanks and anything that is no word
    Comment,       // "( ... )", "; ..."
    ProgramMark,   // a '%' line
    ProgramNumber, // O1234, :1234
    BlockNumber,   // N10
    GCode,         // G01
    MCode,         // M03
    Axis,          // X Y Z A B C U V W, I J K R
    Technology,    // F S T H D
    OtherWord,     // any other letter with a value (P, Q, L, E ...)
    BlockSkip,     // "/", "/2"
    Unreadable,    // a letter without a value, a stray character
};
constexpr int kGcodeWordKinds = int(GcodeWordKind::Unreadable) + 1;

struct GcodeToken {
    GcodeWordKind kind = GcodeWordKind::Plain;
    qsizetype start = 0; // offset in the line
    qsizetype length = 0;
};

// Reads the tokens of one block in order. The line must not hold its line
// end; a CR or LF inside it is read as plain text.
class GcodeScanner
{
public:
    explicit GcodeScanner(QByteArrayView line) : line_(line) {}
    // The next token; false at the end of the line.
    bool next(GcodeToken &token);

private:
    qsizetype valueEnd(qsizetype from) const;

    QByteArrayView line_;
    qsizetype pos_ = 0;
    bool atBlockStart_ = true; // nothing but blanks read so far
};

// The block number of a line: the digits of an N word that is the block's
// first word (after blanks and a block skip), as the control reads it.
// An N inside a comment, or one after another word, is none.
struct BlockNumberPlace {
    bool found = false;
    qsizetype wordStart = 0;   // the 'N'
    qsizetype digitsStart = 0; // its first digit
    qsizetype wordEnd = 0;     // just after its last digit
    // Where a number goes when the block has none: after blanks and a
    // block skip.
    qsizetype insertAt = 0;
    // Whether the block holds a word at all (a comment-only, empty or '%'
    // line does not; an O-number line counts as one with no block).
    bool hasWord = false;
    bool programNumberLine = false;
};
BlockNumberPlace findBlockNumber(QByteArrayView line);
