/*
 * Decides in two stages whether a file is treated as a part program. The name is judged first, and
 * a number pattern or a listed extension settles it without the text being read. Only when the
 * name leaves it open is the beginning of the text examined, where the first byte that is not
 * blank, with what follows it, gives the answer.
 */
#include "text/program_kind.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace
{

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

ProgramKind programKindOfName(const QString &fileName)
{
    static const QStringList programs = {
        QStringLiteral("nc"),  QStringLiteral("cnc"),   QStringLiteral("fnc"),
        QStringLiteral("fnl"), QStringLiteral("rob"),   QStringLiteral("tap"),
        QStringLiteral("ngc"), QStringLiteral("gcode"), QStringLiteral("mpf"),
        QStringLiteral("spf"), QStringLiteral("min"),   QStringLiteral("eia"),
        QStringLiteral("iso"), QStringLiteral("ptp"),   QStringLiteral("h"),
        QStringLiteral("pgm"), QStringLiteral("prg"),   QStringLiteral("anc"),
        QStringLiteral("dnc"), QStringLiteral("mcr")};
    static const QStringList others = {
        QStringLiteral("txt"),  QStringLiteral("log"),  QStringLiteral("csv"),
        QStringLiteral("ini"),  QStringLiteral("cfg"),  QStringLiteral("conf"),
        QStringLiteral("json"), QStringLiteral("xml"),  QStringLiteral("html"),
        QStringLiteral("htm"),  QStringLiteral("md"),   QStringLiteral("c"),
        QStringLiteral("cpp"),  QStringLiteral("hpp"),  QStringLiteral("py"),
        QStringLiteral("sh"),   QStringLiteral("bat"),  QStringLiteral("yaml"),
        QStringLiteral("yml"),  QStringLiteral("toml"), QStringLiteral("jsonl"),
        QStringLiteral("tsv"),  QStringLiteral("dat")};
    const QFileInfo info(fileName);
    // "O1234" or "O1234.txt": a program saved under its number, whatever
    // the extension its control's software gave it.
    static const QRegularExpression programNumber(QStringLiteral("^[Oo][0-9]{1,8}$"));
    // Comes before the extension lists, since txt is among the others: O1234.txt has the base name
    // O1234 and is a program, while O1234.old.txt has O1234.old, fails the pattern and is refused
    // by its extension.
    if (programNumber.match(info.completeBaseName()).hasMatch())
        return ProgramKind::PartProgram;
    const QString suffix = info.suffix().toLower();
    if (programs.contains(suffix))
        return ProgramKind::PartProgram;
    if (others.contains(suffix))
        return ProgramKind::NotAProgram;
    return ProgramKind::ByContent;
}

bool textLooksLikeProgram(QByteArrayView text)
{
    const qsizetype size = std::min<qsizetype>(text.size(), 4096);
    qsizetype i = 0;
    // The first byte that is not a blank or a line end.
    while (i < size && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
        ++i;
    // Ten blanks reach the end of the text and give yes; with 5000 the loop stops at 4096, short
    // of the end, and the answer is no.
    if (i == size)
        return i == text.size(); // empty (or only blanks): a program to be typed
    const char c = text[i];
    if (c == '%' || c == '(' || c == ';' || c == '/')
        return true;
    // Clearing bit 0x20 turns a lower-case letter into its capital: g (0x67) becomes G (0x47).
    const char letter = char(c & ~0x20);
    static constexpr char letters[] = "ONGMTFSXYZ";
    // The length leaves out the array's closing NUL, which a NUL byte in the text would otherwise
    // match.
    if (!std::char_traits<char>::find(letters, sizeof letters - 1, letter))
        return false;
    qsizetype j = i + 1;
    while (j < size && text[j] == ' ')
        ++j;
    // G 1, X-5 and X.5 pass; THE does not, because H follows the T.
    return j < size && (isDigit(text[j]) || text[j] == '-' || text[j] == '.');
}

bool isPartProgram(const QString &fileName, QByteArrayView text)
{
    switch (programKindOfName(fileName)) {
    case ProgramKind::PartProgram:
        return true;
    case ProgramKind::NotAProgram:
        return false;
    case ProgramKind::ByContent:
        break;
    }
    return textLooksLikeProgram(text);
}
