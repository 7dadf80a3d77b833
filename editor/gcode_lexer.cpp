/*
 * Styles the G-code on screen when the control asks for a range. styleText() cuts the request down
 * to the visible page, splits that at each CR, lets GcodeScanner find the words and hands the
 * control one style byte per character. The style number is the GcodeWordKind itself, so
 * description() and colour() speak of the same numbers. If the request began before the page, the
 * styling position is finally put back to where it began.
 */
#include "editor/gcode_lexer.h"

#include <Qsci/qsciscintilla.h>

#include <algorithm>
#include <cstring>

namespace
{

// Lines styled beyond the page's own, so a line scrolled in by one row is
// ready before the control asks.
constexpr long kSpareLines = 4;

// Both colours are invalid when the pair is default-made; colour() takes that to mean the editor's
// own text colour.
struct Shade {
    QColor light; // on a light background
    QColor dark;  // on a dark one
};

Shade shadeOf(GcodeWordKind kind)
{
    switch (kind) {
    case GcodeWordKind::Comment:
        return {QColor(0, 128, 0), QColor(150, 240, 150)};
    case GcodeWordKind::ProgramMark:
        return {QColor(128, 128, 128), QColor(215, 215, 215)};
    case GcodeWordKind::ProgramNumber:
        return {QColor(170, 0, 0), QColor(255, 200, 200)};
    case GcodeWordKind::BlockNumber:
        return {QColor(110, 110, 170), QColor(205, 205, 255)};
    case GcodeWordKind::GCode:
        return {QColor(0, 0, 200), QColor(200, 225, 255)};
    case GcodeWordKind::MCode:
        return {QColor(150, 0, 150), QColor(255, 210, 255)};
    case GcodeWordKind::Axis:
        return {QColor(0, 100, 110), QColor(175, 255, 255)};
    case GcodeWordKind::Technology:
        return {QColor(170, 85, 0), QColor(255, 210, 130)};
    case GcodeWordKind::BlockSkip:
        return {QColor(210, 70, 0), QColor(255, 210, 160)};
    case GcodeWordKind::Unreadable:
        return {QColor(230, 0, 0), QColor(255, 255, 130)};
    case GcodeWordKind::Plain:
    case GcodeWordKind::OtherWord:
        break;
    }
    return {};
}

} // namespace

GcodeLexer::GcodeLexer(QObject *parent) : QsciLexerCustom(parent) {}

const char *GcodeLexer::language() const
{
    return "G-code";
}

QString GcodeLexer::description(int style) const
{
    // The order must follow GcodeWordKind, since the style number is used directly as the index.
    // Numbers outside the table give an empty string, QScintilla's sign for a style not in use.
    static const char *names[kGcodeWordKinds] = {
        "Text",   "Comment",   "Program mark",   "Program number", "Block number", "G word",
        "M word", "Axis word", "F S T H D word", "Other word",     "Block skip",   "Unreadable"};
    return (style >= 0 && style < kGcodeWordKinds) ? QString::fromLatin1(names[style]) : QString();
}

QColor GcodeLexer::colour(GcodeWordKind kind, const QColor &background, const QColor &text)
{
    const Shade shade = shadeOf(kind);
    if (!shade.light.isValid())
        return text;
    return background.lightnessF() < 0.45 ? shade.dark : shade.light;
}

void GcodeLexer::styleText(int start, int end)
{
    // A lexer that is not attached to an editor has no control to style.
    QsciScintilla *ed = editor();
    if (!ed || end <= start)
        return;
    // The lines on screen, with a few to spare.
    const long firstShown =
        ed->SendScintilla(QsciScintillaBase::SCI_DOCLINEFROMVISIBLE,
                          ed->SendScintilla(QsciScintillaBase::SCI_GETFIRSTVISIBLELINE));
    // At least 50 rows are assumed: a window of 30 rows still gets 50, plus the spare lines.
    const long rows = std::max(ed->SendScintilla(QsciScintillaBase::SCI_LINESONSCREEN), 50L);
    const long lineCount = ed->SendScintilla(QsciScintillaBase::SCI_GETLINECOUNT);
    const long firstLine = std::max(0L, firstShown - kSpareLines);
    const long lastLine = std::min(lineCount - 1, firstShown + rows + kSpareLines);
    const long pageFrom = ed->SendScintilla(QsciScintillaBase::SCI_POSITIONFROMLINE, firstLine);
    // The start of the line after the last one (the text's length after
    // the last line).
    const long pageTo = ed->SendScintilla(QsciScintillaBase::SCI_POSITIONFROMLINE, lastLine + 1);
    // The overlap of request and page. For a page at 5000 to 7000 and a request of 0 to 7000, it
    // is 5000 to 7000. A request wholly before or after the page leaves `to` no greater than
    // `from`, so nothing is styled.
    const long from = std::max<long>(start, pageFrom);
    const long to = std::min<long>(end, std::max(pageTo, from));
    lastStyled_ = 0;
    if (to > from) {
        const auto *text = reinterpret_cast<const char *>(ed->SendScintilla(
            QsciScintillaBase::SCI_GETRANGEPOINTER, static_cast<unsigned long>(from), to - from));
        styles_.resize(to - from);
        char *out = styles_.data();
        qsizetype pos = 0;
        const qsizetype size = to - from;
        // All offsets count from `from`. For "G1\rX5" the first pass scans [0, 2) and moves `pos`
        // to 3; the second finds no CR, scans [3, 5) and ends the loop with `pos` at 6.
        while (pos < size) {
            const void *cr = std::memchr(text + pos, '\r', size_t(size - pos));
            const qsizetype lineEnd = cr ? static_cast<const char *>(cr) - text : size;
            GcodeScanner scanner(QByteArrayView(text + pos, lineEnd - pos));
            GcodeToken token;
            while (scanner.next(token))
                std::memset(out + pos + token.start, int(token.kind), size_t(token.length));
            // The scanner is not given the CR, so its style is set here. A last line without one
            // has no such byte, and writing it would run past the buffer.
            if (lineEnd < size)
                out[lineEnd] = char(GcodeWordKind::Plain);
            pos = lineEnd + 1;
        }
        // SCI_SETSTYLINGEX writes from the position set here and moves it on by `size`, so the two
        // calls must stay in this order.
        ed->SendScintilla(QsciScintillaBase::SCI_STARTSTYLING, static_cast<unsigned long>(from));
        ed->SendScintilla(QsciScintillaBase::SCI_SETSTYLINGEX, static_cast<unsigned long>(size),
                          styles_.constData());
        lastStyled_ = size;
    }
    // Lines before the page were left as they were: the control is to ask
    // for them again, from where it asked this time.
    if (from > start)
        ed->SendScintilla(QsciScintillaBase::SCI_STARTSTYLING, static_cast<unsigned long>(start));
}
