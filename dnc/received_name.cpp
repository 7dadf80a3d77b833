/*
 * Derives a file name from the first lines of a received program. headLines() turns the raw bytes
 * into clean text lines, which receivedProgramName() goes through twice: once for a program number
 * or name in one of three control dialects, then for a comment. Names taken from free text pass
 * through fileNameSafe(), and an empty result there means "names nothing", so the search goes on.
 * When neither pass finds a name, machine and time make one.
 */
#include "dnc/received_name.h"

#include <QRegularExpression>

#include <cstring>

using namespace received_name_limits;

namespace
{

// The head's lines as text, control bytes (leader, punch codes) left out.
QStringList headLines(const QByteArray &program)
{
    QStringList lines;
    const qsizetype size = std::min(program.size(), kHeadBytes);
    QString line;
    // Runs one step past the end, where a line end is made up, so a last line without one is still
    // kept. Blank lines, such as the one between CR and LF, do not count towards kHeadLines.
    for (qsizetype i = 0; i <= size && lines.size() < kHeadLines; ++i) {
        const auto c = i < size ? static_cast<unsigned char>(program[i]) : '\n';
        if (c == '\n' || c == '\r') {
            if (!line.trimmed().isEmpty())
                lines << line.trimmed();
            line.clear();
        } else if (c == '\t') {
            line += QLatin1Char(' ');
        } else if (c >= 0x20 && c != 0x7f) {
            line += QChar(c);
        }
    }
    return lines;
}

QString firstExtension(const QStringList &extensions)
{
    for (QString e : extensions) {
        e = e.trimmed();
        if (!e.isEmpty())
            return e.startsWith(QLatin1Char('.')) ? e : QLatin1Char('.') + e;
    }
    return QStringLiteral(".nc");
}

// The extension is added after the cut to length, so a long name never loses it.
QString withExtension(const QString &base, const QString &ext)
{
    const QString safe = fileNameSafe(base);
    return safe.isEmpty() ? QString() : safe + ext;
}

} // namespace

QString fileNameSafe(const QString &text, qsizetype maxLength)
{
    QString out;
    out.reserve(std::min(text.size(), maxLength));
    for (const QChar c : text) {
        const ushort u = c.unicode();
        const bool bad = u < 0x20 || u == 0x7f || QStringLiteral("/\\:*?\"<>|").contains(c);
        // ".." anywhere reads as a way out of the folder, to this program
        // and to the shop's other tools alike.
        const bool secondDot = c == QLatin1Char('.') && out.endsWith(QLatin1Char('.'));
        out += bad || secondDot ? QLatin1Char('-') : c;
    }
    // Dots at the front would hide the file or make "..".
    qsizetype from = 0;
    while (from < out.size() && (out[from] == QLatin1Char('.') || out[from] == QLatin1Char(' ')))
        ++from;
    // Cutting can leave a blank or dot at the new end, so the end is trimmed only afterwards. ".."
    // has become ".-" above, is "-" by now, and is refused below for having no letter or digit.
    out = out.mid(from, maxLength);
    while (!out.isEmpty() && (out.back() == QLatin1Char('.') || out.back() == QLatin1Char(' ')))
        out.chop(1);
    // What was all punctuation ("(..)", "(***)") names nothing.
    for (const QChar c : out) {
        if (c.isLetterOrNumber())
            return out;
    }
    return {};
}

QString receivedProgramName(const QByteArray &program, const QString &machine,
                            const QStringList &extensions, const QDateTime &now)
{
    const QString ext = firstExtension(extensions);
    const QStringList lines = headLines(program);

    // Nine digits match nothing, rather than being cut to eight: the lookahead also rejects each
    // shorter match. "%o0042" gives "O0042".
    static const QRegularExpression oNumber(QStringLiteral("^%?\\s*([Oo]\\d{1,8})(?!\\d)"));
    static const QRegularExpression siemens(QStringLiteral("^%_N_(.+)_(MPF|SPF)\\b"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression heidenhain(
        QStringLiteral("^(?:\\d+\\s+)?BEGIN\\s+PGM\\s+(\\S+)"),
        QRegularExpression::CaseInsensitiveOption);

    // The earliest line that fits wins, whichever dialect it is in.
    for (const QString &line : lines) {
        if (const auto m = oNumber.match(line); m.hasMatch())
            return m.captured(1).toUpper() + ext;
        if (const auto m = siemens.match(line); m.hasMatch()) {
            QString name = withExtension(m.captured(1), QLatin1Char('.') + m.captured(2).toUpper());
            if (!name.isEmpty())
                return name;
        }
        if (const auto m = heidenhain.match(line); m.hasMatch()) {
            QString name = withExtension(m.captured(1), QStringLiteral(".H"));
            if (!name.isEmpty())
                return name;
        }
    }
    // A second pass, so that a comment above the O-number does not win over it.
    for (const QString &line : lines) {
        const qsizetype open = line.indexOf(QLatin1Char('('));
        if (open >= 0) {
            const qsizetype close = line.indexOf(QLatin1Char(')'), open + 1);
            // In "N10 (FLANGE) M3" the brackets are at 4 and 11, which leaves 6 characters,
            // "FLANGE". Without a closing bracket, -1 takes the rest of the line.
            const QString comment = line.mid(open + 1, close < 0 ? -1 : close - open - 1).trimmed();
            QString name = withExtension(comment, ext);
            if (!name.isEmpty())
                return name;
        }
    }
    const QString who = fileNameSafe(machine, 32);
    return (who.isEmpty() ? QStringLiteral("machine") : who) + QLatin1Char('-') +
           now.toString(QStringLiteral("yyyyMMdd-HHmmss")) + ext;
}
