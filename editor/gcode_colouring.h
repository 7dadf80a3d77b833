#pragma once
// G-code colours for the program editor: every word kind of GcodeScanner in
// a colour of its own, the same in every editor whatever its transfer
// colouring (a lighter shade of each on a dark background).
//
// The colours are an indicator that sets the text colour of its ranges, the
// colour carried in each range's value, not styles: styles cost the
// document a byte for every character (a 100 MB program took 100 MB more
// and opened a tenth slower), while an indicator is kept as runs and costs
// only the ranges it covers. Only the lines on screen, and a few on either
// side, are ever decorated; everything else is cleared as it leaves the
// view, so memory stays a page's worth however far the user scrolls. A
// line's colours depend on that line alone (a comment ends with its line).
#include "text/gcode_words.h"

#include <QColor>

class QsciScintillaBase;

class GcodeColouring
{
public:
    // The colour of a word kind on a background; the plain kinds take the
    // editor's text colour, `text`.
    static QColor colour(GcodeWordKind kind, const QColor &background, const QColor &text);

    // The control's indicator for the colours, with its value the colour of
    // the range (INDIC_TEXTFORE with the value as the colour): 0 where a
    // word has the text colour.
    static constexpr int kIndicator = 8; // the first one left to applications
    static void setUpIndicator(QsciScintillaBase &control);

    // Colours lines [firstLine, lastLine] of the control's text for the
    // given colours and takes the colours away outside lines [keepFirst,
    // keepLast]. A range already right is left alone, so a line decorated
    // before is neither changed nor repainted.
    void decorate(QsciScintillaBase &control, long firstLine, long lastLine, long keepFirst,
                  long keepLast, const QColor &background, const QColor &text);
    // Takes the colours away from the whole text; costs the ranges there
    // are, not the text's length.
    static void clear(QsciScintillaBase &control);

    // Bytes scanned by the last decorate, for measurements.
    qsizetype lastDecorated() const { return lastDecorated_; }

private:
    qsizetype lastDecorated_ = 0;
};
