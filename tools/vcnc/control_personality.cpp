/*
 * Maps the names of the control families to the objects that speak for them, and splits stored
 * programs into clean lines for punching. A name is checked against one list and built by a
 * separate chain of comparisons, so the two must agree. programLines() evens out the line ends and
 * strips the framing, leaving each control to add its own.
 */
#include "control_personality.h"

#include "personalities.h"
#include "program_name.h"

namespace
{

// A name added here needs a branch in makePersonality() too, or it passes the check and yields a
// null pointer.
const char *const names[] = {"generic", "fanuc", "haas", "heidenhain", "siemens", "okuma"};

bool isFrameLine(const std::string &line, bool dropPercentFrame)
{
    const std::string text = trimmedText(line);
    return text.empty() || (dropPercentFrame && text == "%");
}

} // namespace

GenericControl::GenericControl(ProgramStore &store, EventLog &log, bool trace)
    : receiver_(store, log, trace)
{
}

std::string personalityNames()
{
    std::string out;
    // The separator goes in front of each name but the first, giving "generic, fanuc, haas" and so
    // on.
    for (const char *n : names)
        out += (out.empty() ? "" : ", ") + std::string(n);
    return out;
}

bool isPersonalityName(const std::string &name)
{
    for (const char *n : names)
        if (name == n)
            return true;
    return false;
}

std::unique_ptr<ControlPersonality> makePersonality(const std::string &name, ProgramStore &store,
                                                    EventLog &log, bool trace)
{
    if (name == "generic")
        return std::make_unique<GenericControl>(store, log, trace);
    // fanuc and haas share one class and differ in the tape description passed to it.
    if (name == "fanuc")
        return std::make_unique<PercentTapeControl>(fanucTape, store, log, trace);
    if (name == "haas")
        return std::make_unique<PercentTapeControl>(haasTape, store, log, trace);
    if (name == "heidenhain")
        return std::make_unique<HeidenhainControl>(store, log, trace);
    if (name == "siemens")
        return std::make_unique<SiemensControl>(store, log, trace);
    if (name == "okuma")
        return std::make_unique<OkumaControl>(store, log, trace);
    return nullptr;
}

std::vector<std::string> programLines(std::string_view text, bool dropPercentFrame)
{
    std::vector<std::string> lines;
    std::string line;
    bool open = false; // a line has begun and not yet ended
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
            open = false;
            // CR LF counts as one line end; without this skip each such pair would add a blank
            // line.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            line += c;
            open = true;
        }
    }
    // Keeps a last line that has no line end, while a text that does end with one gets no extra
    // empty line.
    if (open)
        lines.push_back(line);
    // Trims from both ends only, so blank or "%" lines inside the program stay. "%\r\nO1\r\n\r\n%"
    // splits into "%", "O1", "" and "%"; with the frame dropped, first is 1 and last is 2, leaving
    // "O1". If every line is framing, the two meet and the result is empty.
    size_t first = 0;
    while (first < lines.size() && isFrameLine(lines[first], dropPercentFrame))
        ++first;
    size_t last = lines.size();
    while (last > first && isFrameLine(lines[last - 1], dropPercentFrame))
        --last;
    return {lines.begin() + static_cast<std::ptrdiff_t>(first),
            lines.begin() + static_cast<std::ptrdiff_t>(last)};
}
