/*
 * Derives a short file name from a program's first line. programNameFromLine tries each control's
 * naming style in turn and falls back to "program", so its result is never empty.
 */
#include "program_name.h"

#include <cctype>

// Drops other characters instead of replacing them: "A/B 1" becomes "AB1". Dropped ones do not
// count towards the limit of 32.
std::string fileSafeName(const std::string &text)
{
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '_' || c == '-')
            out += static_cast<char>(c);
        if (out.size() == 32)
            break;
    }
    return out;
}

std::string trimmedText(const std::string &text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    // A non-blank character exists here, so the second search succeeds too.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string programNameFromLine(const std::string &firstLine)
{
    const std::string first = trimmedText(firstLine);
    // Fanuc style O-number ("O1000", ":1000", "O1000 (BRACKET)").
    if (first.size() > 1 && (first[0] == 'O' || first[0] == 'o' || first[0] == ':') &&
        std::isdigit(static_cast<unsigned char>(first[1]))) {
        // For "O1000 (BRACKET)" end stops at 5, and the four digits from index 1 follow a fresh
        // "O"; ":1000" gives O1000 as well.
        size_t end = 1;
        while (end < first.size() && std::isdigit(static_cast<unsigned char>(first[end])))
            ++end;
        // Appended rather than "O" + substr: GCC 12 sees a false overlap
        // (-Wrestrict) in that operator at -O3.
        return std::string("O").append(first, 1, end - 1);
    }
    // Newer Fanuc controls: "<NAME>".
    if (first.size() > 2 && first[0] == '<') {
        const size_t close = first.find('>');
        if (close != std::string::npos) {
            const std::string name = fileSafeName(first.substr(1, close - 1));
            if (!name.empty())
                return name;
        }
    }
    // Heidenhain conversational: "BEGIN PGM NAME MM".
    if (first.rfind("BEGIN PGM ", 0) == 0) {
        // 10 is the length of the prefix; without a further space the whole rest is the name.
        const std::string rest = first.substr(10);
        const std::string name = fileSafeName(rest.substr(0, rest.find(' ')));
        if (!name.empty())
            return name;
    }
    return "program";
}
