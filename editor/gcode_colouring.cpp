/*
 * Colours G-code words through one indicator whose range values carry the colour. decorate()
 * clears the text outside the lines to keep, works out one value per word kind, then runs
 * GcodeScanner over each requested line and writes the values through fill(). Both decorate() and
 * clear() make kIndicator current first, because fill() acts on whichever indicator is current.
 * setUpIndicator() must have run on the control for the values to show as text colours. The ranges
 * live in the control's document; the object itself keeps only a count of scanned bytes.
 */
#include "editor/gcode_colouring.h"

#include <Qsci/qsciscintillabase.h>

#include <algorithm>
#include <array>

namespace
{

// A line longer than this (a binary file has few CRs) is coloured over its
// first part only: a repaint would otherwise scan megabytes each time.
constexpr long kMostBytesPerLine = 256 * 1024;

// A default-made pair holds two invalid colours, which is how colour() learns that a kind has no
// shade of its own.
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

long send(QsciScintillaBase &control, unsigned msg, unsigned long arg = 0, long value = 0)
{
    return control.SendScintilla(msg, arg, value);
}

// Sets [from, to) to `value`; 0 takes the colour away.
void fill(QsciScintillaBase &control, long from, long to, long value)
{
    // Two words side by side leave an empty gap between them, and an empty text gives an empty
    // range; both end here.
    if (to <= from)
        return;
    if (value) {
        // The value has to be set before the fill, which writes the value last set.
        send(control, QsciScintillaBase::SCI_SETINDICATORVALUE, static_cast<unsigned long>(value));
        send(control, QsciScintillaBase::SCI_INDICATORFILLRANGE, static_cast<unsigned long>(from),
             to - from);
    } else {
        send(control, QsciScintillaBase::SCI_INDICATORCLEARRANGE, static_cast<unsigned long>(from),
             to - from);
    }
}

} // namespace

QColor GcodeColouring::colour(GcodeWordKind kind, const QColor &background, const QColor &text)
{
    const Shade shade = shadeOf(kind);
    if (!shade.light.isValid())
        return text;
    // Lightness runs from 0 to 1: white (1.0) gets the deep shade, a grey of 100, 100, 100 (about
    // 0.39) the pale one.
    return background.lightnessF() < 0.45 ? shade.dark : shade.light;
}

void GcodeColouring::setUpIndicator(QsciScintillaBase &control)
{
    send(control, QsciScintillaBase::SCI_INDICSETSTYLE, kIndicator,
         QsciScintillaBase::INDIC_TEXTFORE);
    // Without this flag the ranges would be drawn in the indicator's one fixed colour and their
    // values ignored.
    send(control, QsciScintillaBase::SCI_INDICSETFLAGS, kIndicator,
         QsciScintillaBase::SC_INDICFLAG_VALUEBEFORE);
}

void GcodeColouring::clear(QsciScintillaBase &control)
{
    // The current indicator belongs to the document, not to the view.
    send(control, QsciScintillaBase::SCI_SETINDICATORCURRENT, kIndicator);
    fill(control, 0, send(control, QsciScintillaBase::SCI_GETLENGTH), 0);
}

void GcodeColouring::decorate(QsciScintillaBase &control, long firstLine, long lastLine,
                              long keepFirst, long keepLast, const QColor &background,
                              const QColor &text)
{
    lastDecorated_ = 0;
    const long lineCount = send(control, QsciScintillaBase::SCI_GETLINECOUNT);
    firstLine = std::max(0L, firstLine);
    lastLine = std::min(lineCount - 1, lastLine);
    // The kept lines are widened to take in the coloured ones, so the clearing below never touches
    // a line about to be coloured. With firstLine 10 and keepFirst -90 this gives 0.
    keepFirst = std::max(0L, std::min(keepFirst, firstLine));
    keepLast = std::min(lineCount - 1, std::max(keepLast, lastLine));
    const auto lineStart = [&](long line) {
        return send(control, QsciScintillaBase::SCI_POSITIONFROMLINE,
                    static_cast<unsigned long>(line));
    };
    send(control, QsciScintillaBase::SCI_SETINDICATORCURRENT, kIndicator);

    // What left the view: cheap where nothing is decorated (one run).
    const long length = send(control, QsciScintillaBase::SCI_GETLENGTH);
    fill(control, 0, lineStart(keepFirst), 0);
    // When the last line is kept there is no line after it to ask for, so the range becomes
    // [length, length) and fill() does nothing.
    fill(control, keepLast + 1 < lineCount ? lineStart(keepLast + 1) : length, length, 0);

    // Indexed by the kind's number. Blue goes in the high byte: QColor(0, 0, 200) gives 0xC80000,
    // and 0x1C80000 with SC_INDICVALUEBIT. A kind in the text colour keeps 0, which fill() takes
    // as "clear".
    std::array<long, kGcodeWordKinds> values{};
    for (int kind = 0; kind < kGcodeWordKinds; ++kind) {
        const QColor c = colour(GcodeWordKind(kind), background, text);
        if (c != text)
            values[kind] = QsciScintillaBase::SC_INDICVALUEBIT |
                           (long(c.blue()) << 16 | long(c.green()) << 8 | long(c.red()));
    }
    for (long line = firstLine; line <= lastLine; ++line) {
        const long from = lineStart(line);
        const long end = send(control, QsciScintillaBase::SCI_GETLINEENDPOSITION,
                              static_cast<unsigned long>(line));
        const long size = std::min(end - from, kMostBytesPerLine);
        if (size <= 0)
            continue;
        const auto *bytes =
            reinterpret_cast<const char *>(send(control, QsciScintillaBase::SCI_GETRANGEPOINTER,
                                                static_cast<unsigned long>(from), size));
        GcodeScanner scanner(QByteArrayView(bytes, size));
        GcodeToken token;
        // Every byte of the line gets its value, gaps included, so that a
        // range already right stays unchanged: clearing the line first
        // would change and repaint it on every pass.
        long at = from;
        while (scanner.next(token)) {
            // Token positions count from the start of the line. With the line at 100 and a token
            // of start 3 and length 2, [100, 103) is cleared, [103, 105) coloured, and `at` moves
            // to 105.
            const long start = from + long(token.start);
            fill(control, at, start, 0);
            at = start + long(token.length);
            fill(control, start, at, values[int(token.kind)]);
        }
        // Clears the rest of the line after the last word, including what lies past the scanning
        // limit: of a 300000 byte line, 262144 are scanned and the others lose their colours here.
        fill(control, at, end, 0);
        lastDecorated_ += size;
    }
}
