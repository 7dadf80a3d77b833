/*
 * Decides from the first lines of a program whether it is a request, and for which names.
 * parseProgramRequest() cuts the head into lines, readLine() hands each comment to readComment()
 * and tries the machine's pattern, and the words end up in addName() and addRestart(). They all
 * write into one Findings, and the whole is judged only after the last line, since a send and a
 * compare may stand on different lines. An error does not stop the reading; it turns the result
 * into Refused at the end.
 */
#include "dnc/program_request.h"

#include <cstring>

using namespace request_limits;

namespace
{

// What one look through the head found, before it is judged as a whole.
struct Findings {
    // Sends and compares are kept apart so that a request holding both can be told from a longer
    // list of one kind.
    QStringList sendNames;
    QStringList compareNames;
    QList<RestartPoint> restarts;
    QString error;

    // The first error wins, so callers may go on and report later ones without hiding the cause
    // that came first.
    void fail(const QString &why)
    {
        if (error.isEmpty())
            error = why;
    }
};

QString shown(const QString &name)
{
    return name.size() <= 40 ? name : name.left(40) + QStringLiteral("...");
}

// Compares capitals only; the words passed in have been through tokens(), which upper-cases a key
// standing alone, or are upper-cased by the caller.
bool isKey(const QString &token)
{
    return token == QLatin1String("/REQ") || token == QLatin1String("/BL") ||
           token == QLatin1String("/LI") || token == QLatin1String("/TO");
}

// "/BL10020" and "/BL=10020" are "/BL" "10020"; "PRG=12" is "PRG=" "12".
QStringList tokens(const QString &text)
{
    QStringList out;
    const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (QString word : words) {
        bool split = false;
        for (const char *key : {"/REQ", "/BL", "/LI", "/TO"}) {
            const QLatin1String k(key);
            if (word.size() > k.size() && word.startsWith(k, Qt::CaseInsensitive)) {
                // "/TOOL" is no key: only a value or '=' may follow.
                const QChar next = word.at(k.size());
                if (next == QLatin1Char('=') || next.isDigit()) {
                    out << k;
                    // The '=' is dropped but a digit is kept, as it already belongs to the value.
                    word = word.mid(k.size() + (next == QLatin1Char('=') ? 1 : 0));
                    split = true;
                }
                break;
            }
        }
        // "/BL= 10020" leaves nothing after the '='. The empty rest is not put out, so the next
        // word becomes the value.
        if (split && word.isEmpty())
            continue;
        out << (isKey(word.toUpper()) ? word.toUpper() : word);
    }
    return out;
}

void addName(QStringList &to, const QString &name, Findings &f)
{
    if (name.isEmpty())
        return f.fail(QStringLiteral("a request without a program name"));
    if (name.size() > kMaxName)
        return f.fail(QStringLiteral("a program name of %1 characters (%2) is longer than %3")
                          .arg(name.size())
                          .arg(shown(name))
                          .arg(kMaxName));
    if (to.size() >= kMaxNames)
        return f.fail(QStringLiteral("more than %1 programs in one request").arg(kMaxNames));
    to << name;
}

void addRestart(RestartPoint::By by, const QString &key, const QString &value, Findings &f)
{
    bool ok = false;
    const qint64 n = value.toLongLong(&ok);
    // Lines are counted from 1, while block N0 and tool 0 can be asked for.
    const qint64 lowest = by == RestartPoint::By::Line ? 1 : 0;
    // toLongLong() accepts a leading '+', which is therefore refused by hand.
    if (!ok || n < lowest || n > 999999999 || value.startsWith(QLatin1Char('+')))
        return f.fail(QStringLiteral("%1 needs a number, not '%2'").arg(key, shown(value)));
    f.restarts << RestartPoint{by, n};
}

// The words of a comment that hold keys: /REQ NAME, /BL N, /LI n, /TO t.
void readKeys(const QStringList &words, qsizetype from, Findings &f)
{
    for (qsizetype i = from; i < words.size(); ++i) {
        const QString &key = words[i];
        if (!isKey(key))
            continue;
        // A key is not taken as the value of the key before it: in "/BL /TO 2" the /BL is reported
        // as lacking a number and /TO still gets its 2. A word that is neither a key nor a value
        // is passed over, so "/REQ 111 222" asks for 111 alone.
        const QString value =
            i + 1 < words.size() && !isKey(words[i + 1]) ? words[i + 1] : QString();
        if (!value.isEmpty())
            ++i;
        if (key == QLatin1String("/REQ")) {
            if (value.isEmpty())
                f.fail(QStringLiteral("/REQ without a program name"));
            else
                addName(f.sendNames, value, f);
        } else if (value.isEmpty()) {
            f.fail(QStringLiteral("%1 without a number").arg(key));
        } else {
            const auto by = key == QLatin1String("/BL")   ? RestartPoint::By::Block
                            : key == QLatin1String("/LI") ? RestartPoint::By::Line
                                                          : RestartPoint::By::Tool;
            addRestart(by, key, value, f);
        }
    }
}

// Only the first word makes a comment a request. "(ROUGHING /BL 10)" is left alone, because keys
// further on are read only after PRG=, CMP= or another key.
void readComment(const QString &comment, Findings &f)
{
    const QStringList words = tokens(comment.trimmed());
    if (words.isEmpty())
        return;
    const QString first = words.first().toUpper();
    for (const char *prefix : {"PRG=", "CMP="}) {
        const QLatin1String p(prefix);
        if (!first.startsWith(p))
            continue;
        // "PRG=1234", or "PRG= 1234" with the name as the next word.
        QString name = words.first().mid(p.size());
        qsizetype next = 1;
        if (name.isEmpty() && words.size() > 1 && !isKey(words[1]))
            name = words[next++];
        addName(p == QLatin1String("PRG=") ? f.sendNames : f.compareNames, name, f);
        readKeys(words, next, f);
        return;
    }
    if (isKey(first))
        readKeys(words, 0, f);
}

void readLine(const QString &line, const RequestPattern &pattern, Findings &f)
{
    qsizetype open = line.indexOf(QLatin1Char('('));
    while (open >= 0) {
        const qsizetype close = line.indexOf(QLatin1Char(')'), open + 1);
        // An unclosed comment is not read, but the pattern below still sees the whole line.
        if (close < 0)
            break;
        readComment(line.mid(open + 1, close - open - 1), f);
        open = line.indexOf(QLatin1Char('('), close + 1);
    }
    if (pattern.isSet() && pattern.isValid()) {
        const QRegularExpressionMatch m = pattern.expression().match(line);
        if (m.hasMatch())
            addName(f.sendNames, m.captured(1).trimmed(), f);
    }
}

} // namespace

RequestPattern::RequestPattern(const QString &pattern) : set_(true), re_(pattern)
{
    if (!re_.isValid())
        error_ = QStringLiteral("REQUEST PATTERN '%1' is not a regular expression: %2 at offset %3")
                     .arg(pattern, re_.errorString())
                     .arg(re_.patternErrorOffset());
    else if (re_.captureCount() != 1)
        error_ = QStringLiteral("REQUEST PATTERN '%1' has %2 capture groups; it needs exactly one, "
                                "the program name")
                     .arg(pattern)
                     .arg(re_.captureCount());
    else
        re_.optimize();
}

ProgramRequest parseProgramRequest(const QByteArray &program, const RequestPattern &pattern)
{
    // Blank lines (NCR off gives LF CR CR) and a NUL leader count for
    // nothing, but the whole look stays bounded.
    constexpr qsizetype kLookLimit = 64 * 1024;
    const char *data = program.constData();
    const qsizetype size = std::min(program.size(), kLookLimit);
    Findings f;
    int lines = 0;
    qsizetype pos = 0;
    while (pos < size && lines < kLinesLooked) {
        const char *lf = static_cast<const char *>(std::memchr(data + pos, '\n', size - pos));
        const char *cr = static_cast<const char *>(std::memchr(data + pos, '\r', size - pos));
        // Either byte ends a line. CR LF therefore gives an empty line in between, which has no
        // text and does not use up one of the looked-at lines.
        const char *end = lf && cr ? std::min(lf, cr) : (lf ? lf : cr);
        const qsizetype stop = end ? end - data : size;
        QString line;
        line.reserve(std::min(stop - pos, kLineLooked));
        bool text = false; // a line of blanks and control bytes is no line
        // The cut counts the characters kept, so dropped control bytes take no room. The rest of a
        // long line is skipped, as pos moves on to its end.
        for (qsizetype i = pos; i < stop && line.size() < kLineLooked; ++i) {
            const auto c = static_cast<unsigned char>(data[i]);
            // A tab is a blank, other control bytes are leader and punch
            // codes.
            if (c == '\t')
                line += QLatin1Char(' ');
            else if (c >= 0x20)
                line += QChar(c);
            text = text || c > 0x20;
        }
        if (text) {
            ++lines;
            readLine(line, pattern, f);
        }
        pos = stop + 1;
    }

    ProgramRequest r;
    // A restart point without a name falls out here, but a malformed one has set the error and
    // goes on to be refused.
    if (f.sendNames.isEmpty() && f.compareNames.isEmpty() && f.error.isEmpty())
        return r; // restart options alone ask for nothing
    // With both lists filled the sends are taken only for the moment; the next check turns the
    // request into Refused.
    r.names = f.sendNames.isEmpty() ? f.compareNames : f.sendNames;
    r.kind = f.sendNames.isEmpty() ? ProgramRequest::Kind::Compare : ProgramRequest::Kind::Send;
    if (!f.sendNames.isEmpty() && !f.compareNames.isEmpty())
        f.fail(QStringLiteral("a request both to send and to compare"));
    if (f.restarts.size() > 1)
        f.fail(QStringLiteral("more than one restart point"));
    if (!f.restarts.isEmpty()) {
        r.restart = f.restarts.first();
        if (r.kind == ProgramRequest::Kind::Compare)
            f.fail(QStringLiteral("a restart point in a compare"));
        else if (r.names.size() > 1)
            f.fail(QStringLiteral("a restart point with more than one program"));
    }
    if (!f.error.isEmpty()) {
        r.kind = ProgramRequest::Kind::Refused;
        r.error = f.error;
    }
    return r;
}
