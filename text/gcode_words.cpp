/*
 * Splits one line of a part program into tokens and finds the place of its block number.
 * GcodeScanner::next picks the token kind from the character at the current position and from
 * whether the block has really begun, and asks valueEnd how far a letter's value reaches.
 * findBlockNumber reads these tokens up to the first word and records where a number stands or
 * could be inserted.
 */
#include "text/gcode_words.h"

namespace
{

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Covers ASCII letters alone, whatever the locale, so the bytes of accented characters end up in
// plain text.
bool isLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char upper(char c)
{
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

// Expects a letter that has a value; case does not matter. E, L, P and Q are what remains for the
// default.
GcodeWordKind kindOfLetter(char letter)
{
    switch (upper(letter)) {
    case 'O':
        return GcodeWordKind::ProgramNumber;
    case 'N':
        return GcodeWordKind::BlockNumber;
    case 'G':
        return GcodeWordKind::GCode;
    case 'M':
        return GcodeWordKind::MCode;
    case 'X':
    case 'Y':
    case 'Z':
    case 'A':
    case 'B':
    case 'C':
    case 'U':
    case 'V':
    case 'W':
    case 'I':
    case 'J':
    case 'K':
    case 'R':
        return GcodeWordKind::Axis;
    case 'F':
    case 'S':
    case 'T':
    case 'H':
    case 'D':
        return GcodeWordKind::Technology;
    default:
        return GcodeWordKind::OtherWord;
    }
}

} // namespace

// Returns the offset just after the value that begins at from; getting from back means there is
// none. For "X-12.5" and from = 1, the sign moves to 2, the digits to 4 and the fraction to 6.
qsizetype GcodeScanner::valueEnd(qsizetype from) const
{
    const qsizetype size = line_.size();
    qsizetype i = from;
    if (i >= size)
        return from;
    if (line_[i] == '[') {
        // An expression runs to its closing bracket; nested ones count.
        int depth = 0;
        // In "[#1+[2*3]]" the depth goes 1, 2, 1, 0, so the last bracket ends the value. One left
        // open runs to the end of the line.
        for (; i < size; ++i) {
            if (line_[i] == '[')
                ++depth;
            else if (line_[i] == ']' && --depth == 0)
                return i + 1;
        }
        return size;
    }
    if (line_[i] == '#') {
        // The variable's number may itself be a variable or an expression, as in "##1" or
        // "#[#1+2]", hence the recursion.
        const qsizetype end = valueEnd(i + 1);
        return end > i + 1 ? end : from;
    }
    if (line_[i] == '+' || line_[i] == '-')
        ++i;
    const qsizetype digitsFrom = i;
    while (i < size && isDigit(line_[i]))
        ++i;
    bool digits = i > digitsFrom;
    if (i < size && line_[i] == '.') {
        const qsizetype fraction = ++i;
        while (i < size && isDigit(line_[i]))
            ++i;
        // Digits on either side of the point are enough: "5." and ".5" are values, a lone "." is
        // not.
        digits = digits || i > fraction;
    } else if (!digits && i < size && (line_[i] == '#' || line_[i] == '[')) {
        return valueEnd(i); // "X-#1", "X-[#1]"
    }
    return digits ? i : from;
}

// Each branch moves pos_ forward by at least one character, so a loop over next ends and the
// tokens leave no gaps.
bool GcodeScanner::next(GcodeToken &token)
{
    const qsizetype size = line_.size();
    if (pos_ >= size)
        return false;
    const qsizetype start = pos_;
    const char c = line_[pos_];
    GcodeWordKind kind = GcodeWordKind::Plain;

    if (isBlank(c)) {
        while (pos_ < size && isBlank(line_[pos_]))
            ++pos_;
    } else if (atBlockStart_ && c == '%') {
        kind = GcodeWordKind::ProgramMark;
        pos_ = size;
    } else if (c == '(') {
        kind = GcodeWordKind::Comment;
        // The first ')' closes the comment; comments do not nest.
        const qsizetype close = line_.indexOf(')', pos_);
        pos_ = close < 0 ? size : close + 1;
    } else if (c == ';') {
        kind = GcodeWordKind::Comment;
        pos_ = size;
    } else if (atBlockStart_ && c == '/') {
        kind = GcodeWordKind::BlockSkip;
        ++pos_;
        // Takes one digit at most: in "/12" the skip is "/1" and the 2 is plain text.
        if (pos_ < size && isDigit(line_[pos_]))
            ++pos_;
    } else if (atBlockStart_ && c == ':' && pos_ + 1 < size && isDigit(line_[pos_ + 1])) {
        kind = GcodeWordKind::ProgramNumber;
        ++pos_;
        while (pos_ < size && isDigit(line_[pos_]))
            ++pos_;
    } else if (isLetter(c)) {
        qsizetype letters = pos_ + 1;
        while (letters < size && isLetter(line_[letters]))
            ++letters;
        // Two or more letters in a row are read together, so "GOTO10" yields plain "GOTO" and then
        // plain "10", not a G word.
        if (letters - pos_ > 1) {
            // A keyword of a macro or cycle language (GOTO, IF, WHILE,
            // TRANS): the control's own syntax, not a typo.
            pos_ = letters;
        } else {
            const qsizetype end = valueEnd(pos_ + 1);
            if (end > pos_ + 1) {
                kind = kindOfLetter(c);
                pos_ = end;
            } else {
                kind = GcodeWordKind::Unreadable;
                ++pos_;
            }
        }
    } else {
        ++pos_;
        // Stops where another token could begin, so "#1=5" is one piece while "5(a)" leaves the
        // comment to the next call.
        while (pos_ < size && !isBlank(line_[pos_]) && !isLetter(line_[pos_]) &&
               line_[pos_] != '(' && line_[pos_] != ';')
            ++pos_;
    }
    // Blanks leave the flag as it is and a block skip keeps it set; anything else clears it. That
    // is why a '/' inside an expression is no skip and a '%' after a comment is no program mark.
    if (kind != GcodeWordKind::Plain || !isBlank(c))
        atBlockStart_ = atBlockStart_ && kind == GcodeWordKind::BlockSkip;
    token.kind = kind;
    token.start = start;
    token.length = pos_ - start;
    return true;
}

// A comment does not count as a word, so in "(T1) N10 G0" the number is still found, at offset 5.
BlockNumberPlace findBlockNumber(QByteArrayView line)
{
    BlockNumberPlace place;
    GcodeScanner scanner(line);
    GcodeToken token;
    bool beforeWords = true;
    bool placeFixed = false;
    while (scanner.next(token)) {
        switch (token.kind) {
        case GcodeWordKind::Plain:
            if (!isBlank(line[token.start])) {
                place.hasWord = true; // an assignment "#1=5" is a block too
                beforeWords = false;
                placeFixed = true;
            } else if (!placeFixed) {
                place.insertAt = token.start + token.length;
            }
            break;
        case GcodeWordKind::BlockSkip:
            if (!placeFixed)
                place.insertAt = token.start + token.length;
            break;
        case GcodeWordKind::Comment:
            // Fixes the insertion point in front of the comment: "(T1) G0" gets its number at
            // offset 0.
            placeFixed = true;
            break;
        case GcodeWordKind::ProgramMark:
            // Returns with hasWord still false, which keeps renumbering away from the line.
            return place;
        case GcodeWordKind::ProgramNumber:
            if (beforeWords)
                place.programNumberLine = true;
            place.hasWord = true;
            beforeWords = false;
            placeFixed = true;
            break;
        case GcodeWordKind::BlockNumber:
            // "N#1" and "N[#1]" are N words too, but have no digits to replace. Reading one
            // character further is within the line, as a word has a value after its letter.
            if (beforeWords && isDigit(line[token.start + 1])) {
                place.found = true;
                place.wordStart = token.start;
                place.digitsStart = token.start + 1;
                place.wordEnd = token.start + token.length;
            }
            [[fallthrough]];
        default:
            place.hasWord = true;
            beforeWords = false;
            placeFixed = true;
            break;
        }
        // Stands outside the switch and so ends the loop, where the breaks above only leave the
        // switch.
        if (place.hasWord && !beforeWords)
            break; // the first word decides; the rest does not matter
    }
    return place;
}
