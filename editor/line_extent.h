#pragma once
// How long the longest line of a text is, counted as the text is appended,
// so an editor can tell that none of its lines reaches the edge of the
// window without laying a single one out.
//
// The count holds only while every byte came in through append() since the
// last clear(); any other change (typing, pasting) makes it unknown until
// the text is cleared again. Lines are ended by CR. A line that holds
// anything but printable ASCII makes the text "not plain": such characters
// (control-character marks, accented letters) have widths of their own.
#include <QtGlobal>

class LineExtent
{
public:
    // An empty text: known, plain, no line.
    void clear();
    void append(const char *bytes, qsizetype size);
    // The text was changed some other way: nothing is known any more.
    void forget() { known_ = false; }

    bool known() const { return known_; }
    bool plain() const { return plain_; }
    // Characters of the longest line, the unfinished last one included.
    qsizetype widest() const { return widest_ > last_ ? widest_ : last_; }

    // Whether every line, drawn with no character wider than `advance`,
    // ends clear of `width` with a character's room to spare.
    bool fitsWithin(qreal advance, qreal width) const;

private:
    bool known_ = true;
    bool plain_ = true;
    qsizetype widest_ = 0; // complete lines
    qsizetype last_ = 0;   // the line after the last CR
};
