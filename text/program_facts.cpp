/*
 * Walks a program's text once, line by line, and gathers its facts. The line loop finds a line's
 * end, counts the line and hands it to the tool search only when it holds a T in either case. That
 * search keeps no state between lines, so a comment opened on one line does not hide words on the
 * next. The program number comes from a separate look at the first lines.
 */
#include "text/program_facts.h"

#include "text/program_text.h"

#include <cstring>

namespace
{

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The T words of one line (without its line end) into `tools`.
void collectTools(const char *line, qsizetype size, QList<QByteArray> &tools)
{
    qsizetype i = 0;
    while (i < size && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    if (i < size && line[i] == '%')
        return;
    for (; i < size; ++i) {
        const char c = line[i];
        if (c == ';')
            return;
        if (c == '(') {
            const void *close = std::memchr(line + i, ')', size_t(size - i));
            if (!close)
                return;
            i = static_cast<const char *>(close) - line;
            continue;
        }
        // The letter must begin a word: X10T5 gives T5, while the T of SET1 follows a letter and
        // is passed over, as is a T without a digit right after it.
        if ((c != 'T' && c != 't') || (i > 0 && isLetter(line[i - 1])) || i + 1 >= size ||
            !isDigit(line[i + 1]))
            continue;
        qsizetype end = i + 1;
        while (end < size && isDigit(line[end]))
            ++end;
        QByteArray word(line + i, end - i);
        // t1 and T1 count as one tool, but T1 and T01 stay two, since only the letter is changed
        // before the search for duplicates.
        word[0] = 'T';
        if (!tools.contains(word))
            tools.append(word);
        i = end - 1;
    }
}

} // namespace

ProgramFacts programFacts(QByteArrayView text)
{
    ProgramFacts facts;
    const char *data = text.data();
    const qsizetype size = text.size();
    facts.size = size;
    facts.programNumber = programNumber(data, size);
    qsizetype pos = 0;
    while (pos < size) {
        qsizetype end = pos;
        while (end < size && data[end] != '\r' && data[end] != '\n') {
            const void *cr = std::memchr(data + end, '\r', size_t(size - end));
            const qsizetype crAt = cr ? static_cast<const char *>(cr) - data : size;
            const void *lf = std::memchr(data + end, '\n', size_t(crAt - end));
            end = lf ? static_cast<const char *>(lf) - data : crAt;
        }
        // A cheap look first: most lines of a big program call no tool.
        if (std::memchr(data + pos, 'T', size_t(end - pos)) ||
            std::memchr(data + pos, 't', size_t(end - pos)))
            collectTools(data + pos, end - pos, facts.tools);
        ++facts.lines;
        pos = end;
        if (pos < size) {
            ++pos;
            // A CR LF is stepped over whole, or its LF would count as an extra empty line.
            if (data[end] == '\r' && pos < size && data[pos] == '\n')
                ++pos;
        }
    }
    return facts;
}
