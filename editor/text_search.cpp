/*
 * Searches a byte buffer by one of two routes and reports matches as offsets into it. Plain
 * patterns are compared directly with the bytes, through a folding table when case is ignored;
 * regular expressions run over chunks of whole lines copied into a QString. The constructor
 * prepares the pattern, and the find methods and forEach() return without a match if that failed.
 * Candidates from either route must pass acceptable() before they are reported, and a rejected one
 * restarts the search a single byte further on.
 */
#include "editor/text_search.h"

#include <array>
#include <cstring>

namespace
{

// A regular expression looks at whole lines of about this many bytes at a
// time, turned into a QString of their own: Latin-1 maps one to one onto
// UTF-16, so offsets stay the same.
constexpr qsizetype kChunk = 1 << 20;

// Maps each byte to its small letter, which in Latin-1 lies 32 higher: A (0x41) becomes a (0x61),
// and 0xC0 becomes 0xE0. Without the exception, the multiplication sign 0xD7 would fold to the
// division sign 0xF7 and the two would match each other.
struct FoldTable {
    std::array<unsigned char, 256> to{};
    FoldTable()
    {
        for (int c = 0; c < 256; ++c)
            to[c] = static_cast<unsigned char>(c);
        for (int c = 'A'; c <= 'Z'; ++c)
            to[c] = static_cast<unsigned char>(c + 32);
        // Latin-1's capitals, without the multiplication sign.
        for (int c = 0xC0; c <= 0xDE; ++c)
            if (c != 0xD7)
                to[c] = static_cast<unsigned char>(c + 32);
    }
};

const FoldTable &fold()
{
    static const FoldTable table;
    return table;
}

unsigned char folded(char c)
{
    return fold().to[static_cast<unsigned char>(c)];
}

// A position just after a CR is already a line start and comes back unchanged; a position on a CR
// belongs to the line that this CR ends.
qsizetype lineStartOf(const char *text, qsizetype pos)
{
    while (pos > 0 && text[pos - 1] != '\r')
        --pos;
    return pos;
}

// Gives the index of the CR itself, not the one past it, or `size` when the last line has no CR.
qsizetype lineEndOf(const char *text, qsizetype size, qsizetype pos)
{
    if (pos >= size)
        return size;
    const void *cr = std::memchr(text + pos, '\r', size_t(size - pos));
    return cr ? static_cast<const char *>(cr) - text : size;
}

// Whole lines [start, end) of the text as a regular expression's subject.
struct Chunk {
    qsizetype start = 0;
    qsizetype end = 0;
    QString subject;
    void load(const char *text, qsizetype size, qsizetype from)
    {
        // Starting at the line's beginning, even when `from` is in its middle, lets ^ and
        // lookbehind see the real text before the match. In a line longer than a chunk, `from` may
        // lie beyond start + kChunk; taking the larger of the two keeps it inside the subject.
        start = lineStartOf(text, from);
        end = lineEndOf(text, size, std::min(size, std::max(from, start + kChunk)));
        subject = QString::fromLatin1(text + start, end - start);
    }
};

} // namespace

bool TextSearch::isWordByte(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
           (c >= 0xC0 && c != 0xD7 && c != 0xF7);
}

TextSearch::TextSearch(const SearchQuery &query) : query_(query)
{
    if (query.pattern.isEmpty()) {
        error_ = QStringLiteral("Nothing to find.");
        return;
    }
    if (!query.regularExpression) {
        if (!query.matchCase)
            for (char c : query.pattern)
                folded_.append(char(folded(c)));
        valid_ = true;
        return;
    }
    // (*CR): lines end in CR here, for ^, $ and the dot alike.
    QRegularExpression::PatternOptions options = QRegularExpression::MultilineOption;
    if (!query.matchCase)
        options |= QRegularExpression::CaseInsensitiveOption;
    // PCRE accepts (*CR) only at the very start of a pattern, so it goes in front of what the user
    // typed.
    regex_.setPattern(QStringLiteral("(*CR)") + QString::fromLatin1(query.pattern));
    regex_.setPatternOptions(options);
    if (!regex_.isValid()) {
        error_ = QStringLiteral("The regular expression is not valid: ") + regex_.errorString();
        return;
    }
    regex_.optimize();
    valid_ = true;
}

// Only the bytes next to the match count, and the ends of the text act as word boundaries. X1 is
// refused in X10, because a 0 follows it, but accepted in X1 Y2.
bool TextSearch::acceptable(const char *text, qsizetype size, TextMatch m) const
{
    if (!query_.wholeWord)
        return true;
    if (m.start > 0 && isWordByte(static_cast<unsigned char>(text[m.start - 1])))
        return false;
    return m.end >= size || !isWordByte(static_cast<unsigned char>(text[m.end]));
}

TextMatch TextSearch::plainForward(const char *text, qsizetype size, qsizetype from) const
{
    const qsizetype m = query_.pattern.size();
    if (from < 0)
        from = 0;
    if (query_.matchCase) {
        const char *p = query_.pattern.constData();
        while (from + m <= size) {
            const void *at = memmem(text + from, size_t(size - from), p, size_t(m));
            if (!at)
                return {};
            return {static_cast<const char *>(at) - text, static_cast<const char *>(at) - text + m};
        }
        return {};
    }
    // Horspool over folded bytes.
    const auto *p = reinterpret_cast<const unsigned char *>(folded_.constData());
    std::array<qsizetype, 256> shift;
    // A byte that is not in the pattern lets the window jump its whole length. For g01 the shifts
    // are g 2, 0 1, and 3 for the rest. The pattern's last byte is left out of the loop, since it
    // would get shift 0 and the search would stand still; for a repeated byte the later, smaller
    // shift wins.
    shift.fill(m);
    for (qsizetype i = 0; i + 1 < m; ++i)
        shift[p[i]] = m - 1 - i;
    const auto &to = fold().to;
    const auto *t = reinterpret_cast<const unsigned char *>(text);
    for (qsizetype pos = from; pos + m <= size;) {
        const unsigned char last = to[t[pos + m - 1]];
        if (last == p[m - 1]) {
            qsizetype i = m - 2;
            while (i >= 0 && to[t[pos + i]] == p[i])
                --i;
            if (i < 0)
                return {pos, pos + m};
        }
        pos += shift[last];
    }
    return {};
}

// There is no `size` here, so the caller must keep `before` at or below size - m + 1; otherwise
// the comparison would read past the text.
TextMatch TextSearch::plainBackward(const char *text, qsizetype before) const
{
    const qsizetype m = query_.pattern.size();
    const char *p = query_.matchCase ? query_.pattern.constData() : folded_.constData();
    for (qsizetype pos = before - 1; pos >= 0; --pos) {
        if (query_.matchCase) {
            const void *at = memrchr(text, p[0], size_t(pos + 1));
            if (!at)
                return {};
            // Jumps straight to the nearest earlier first byte; after a failed comparison the
            // loop's --pos moves on to the one before it.
            pos = static_cast<const char *>(at) - text;
            if (std::memcmp(text + pos, p, size_t(m)) == 0)
                return {pos, pos + m};
            continue;
        }
        qsizetype i = 0;
        while (i < m && folded(text[pos + i]) == static_cast<unsigned char>(p[i]))
            ++i;
        if (i == m)
            return {pos, pos + m};
    }
    return {};
}

TextMatch TextSearch::regexForward(const char *text, qsizetype size, qsizetype from,
                                   QRegularExpressionMatch *groups) const
{
    Chunk chunk;
    for (qsizetype pos = std::max<qsizetype>(from, 0); pos <= size;) {
        chunk.load(text, size, pos);
        qsizetype offset = pos - chunk.start;
        // An offset equal to the subject's size is still tried, because $ or an empty match can
        // sit at the very end.
        while (offset <= chunk.subject.size()) {
            const QRegularExpressionMatch found = regex_.match(chunk.subject, offset);
            if (!found.hasMatch())
                break;
            const TextMatch m{chunk.start + found.capturedStart(),
                              chunk.start + found.capturedEnd()};
            // Negated classes and \s can match a CR, so such a match is caught here and the search
            // goes on one byte after its start.
            const bool crossesLine =
                std::memchr(text + m.start, '\r', size_t(m.end - m.start)) != nullptr;
            if (!crossesLine && acceptable(text, size, m)) {
                if (groups)
                    *groups = found;
                return m;
            }
            offset = found.capturedStart() + 1;
        }
        if (chunk.end >= size)
            return {};
        // If the text ends in CR, this lands on `size`, and the empty line there is searched too.
        pos = chunk.end + 1; // past the CR
    }
    return {};
}

TextMatch TextSearch::findForward(const char *text, qsizetype size, qsizetype from) const
{
    if (!valid_ || from > size)
        return {};
    if (query_.regularExpression)
        return regexForward(text, size, from);
    for (qsizetype pos = from;;) {
        const TextMatch m = plainForward(text, size, pos);
        if (!m.found() || acceptable(text, size, m))
            return m;
        // Going on from m.end would skip overlapping candidates. With whole words, "A A" in "BA A
        // A" is refused at 1 because of the B, and the good match at 3 begins inside the refused
        // one.
        pos = m.start + 1;
    }
}

TextMatch TextSearch::findBackward(const char *text, qsizetype size, qsizetype before) const
{
    if (!valid_)
        return {};
    // A start equal to `size` is possible for an empty match, so size + 1 is the highest useful
    // limit.
    before = std::min(before, size + 1);
    if (!query_.regularExpression) {
        const qsizetype m = query_.pattern.size();
        // A match starting before `before` that fits in the text.
        for (qsizetype limit = std::min(before, size - m + 1); limit > 0;) {
            const TextMatch found = plainBackward(text, limit);
            if (!found.found() || acceptable(text, size, found))
                return found;
            limit = found.start;
        }
        return {};
    }
    // Regular expressions only go forward: the chunk of lines before
    // `before` is searched forward and its last match kept, one chunk
    // further back at a time.
    qsizetype end = lineEndOf(text, size, std::max<qsizetype>(before - 1, 0));
    while (true) {
        const qsizetype start = lineStartOf(text, std::max<qsizetype>(end - kChunk, 0));
        TextMatch last;
        for (qsizetype pos = start; pos <= end;) {
            // Passing `end` as the size stops the search at this chunk. It is a CR or the end of
            // the text, so the whole-word test gives the same answer as with the full size.
            const TextMatch m = regexForward(text, end, pos);
            if (!m.found() || m.start >= before)
                break;
            last = m;
            pos = m.end > m.start ? m.end : m.start + 1;
        }
        if (last.found() || start == 0)
            return last;
        end = start - 1; // the CR ending the line before the chunk
    }
}

// The same pointer and size serve every round, so `hit` must leave the text unchanged and in place
// until the walk is over.
void TextSearch::forEach(
    const char *text, qsizetype size, const QByteArray &with,
    const std::function<bool(TextMatch, const QByteArray &replacement)> &hit) const
{
    if (!valid_)
        return;
    QRegularExpressionMatch groups;
    for (qsizetype pos = 0; pos <= size;) {
        TextMatch m;
        QByteArray replacement;
        if (query_.regularExpression) {
            m = regexForward(text, size, pos, &groups);
            if (m.found())
                replacement = expand(groups, with);
        } else {
            m = findForward(text, size, pos);
            replacement = with;
        }
        if (!m.found() || !hit(m, replacement))
            return;
        // An empty match would be found again at the same place, so it moves on by one: x* in "ab"
        // hits at 0, 1 and 2.
        pos = m.end > m.start ? m.end : m.start + 1;
    }
}

QByteArray TextSearch::replacementFor(const char *text, qsizetype size, TextMatch match,
                                      const QByteArray &with) const
{
    if (!query_.regularExpression)
        return with;
    QRegularExpressionMatch groups;
    // A TextMatch carries no groups, so the expression is run again from the match's start to get
    // them. If that gives another range, `with` goes in unexpanded.
    const TextMatch again = regexForward(text, size, match.start, &groups);
    return again == match ? expand(groups, with) : with;
}

QByteArray TextSearch::expand(const QRegularExpressionMatch &groups, const QByteArray &with) const
{
    QByteArray out;
    for (qsizetype i = 0; i < with.size(); ++i) {
        const char c = with[i];
        const char next = i + 1 < with.size() ? with[i + 1] : '\0';
        // Only one digit is read: with group 1 holding 20, X$1 gives X20 and $12 gives 202. A
        // group that took no part in the match gives nothing.
        if ((c == '\\' || c == '$') && next >= '0' && next <= '9') {
            out += groups.captured(next - '0').toLatin1();
            ++i;
        } else if (c == '\\' && (next == '\\' || next == '$')) {
            out += next;
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}
