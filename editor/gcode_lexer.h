#pragma once
// G-code colours for the program editor: every word kind of GcodeScanner in
// a colour of its own, the same in every editor whatever its transfer
// colouring (a lighter shade of each on a dark background).
//
// Only what the window shows is ever styled. The control asks for styles
// from the first position it has not styled to the end of the page it is
// about to paint, which after a jump to the end of a 100 MB program is the
// whole text; the lexer styles the lines on screen only and tells the
// control that the lines before them still need styling, so it asks again
// when they come into view. A page costs a few microseconds, a jump
// nothing more, whatever the program's size. Since a block never carries a
// state into the next one (a comment ends with its line), a line's styles
// depend on that line alone.
#include "text/gcode_words.h"

#include <QColor>
#include <Qsci/qscilexercustom.h>

class GcodeLexer : public QsciLexerCustom
{
    Q_OBJECT
public:
    explicit GcodeLexer(QObject *parent = nullptr);

    const char *language() const override;
    QString description(int style) const override;
    void styleText(int start, int end) override;

    // The colour of a word kind on a background; the plain kinds take the
    // editor's text colour, `text`.
    static QColor colour(GcodeWordKind kind, const QColor &background, const QColor &text);

    // Bytes styled by the last styleText, for measurements.
    qsizetype lastStyled() const { return lastStyled_; }

private:
    qsizetype lastStyled_ = 0;
    QByteArray styles_;
};
