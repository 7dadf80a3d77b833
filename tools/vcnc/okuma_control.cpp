/*
 * Reads transfers in which several programs run on until "%%", stores each transfer as one file,
 * and builds the same framing for punching. Input may be split anywhere between calls of feed,
 * because the partial line and the two flags for the previous byte live in the object. Text goes
 * to the recorder byte by byte, and endLine adds the line end and hands over the line's text, from
 * which fileName later takes the name.
 */
#include "personalities.h"
#include "program_name.h"

OkumaControl::OkumaControl(ProgramStore &store, EventLog &log, bool trace)
    : recorder_(store, log, trace)
{
}

void OkumaControl::feed(const char *data, size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        const char byte = data[i];
        const auto c = static_cast<unsigned char>(byte);
        if (!recorder_.active()) {
            if (isLeaderByte(c))
                continue;
            recorder_.begin("waiting for %%");
            afterCr_ = false;
            afterPercent_ = false;
        }
        if (byte == '\r') {
            endLine();
        } else if (byte == '\n') {
            // In CR LF the CR has already ended the line; a lone LF ends it here.
            if (!afterCr_)
                endLine();
        } else if (!isLeaderByte(c) || byte == ' ' || byte == '\t') {
            recorder_.append(std::string_view(&byte, 1));
            line_.add(byte);
            // A single "%" ends one program of the transfer; "%%" ends it all.
            if (byte == '%' && afterPercent_) {
                // Close the line first, so the stored text ends in CR LF even when nothing follows
                // "%%".
                endLine();
                recorder_.finish(fileName(), "%%");
                afterPercent_ = false;
                continue;
            }
        }
        afterCr_ = byte == '\r';
        afterPercent_ = byte == '%';
    }
    recorder_.flush();
}

void OkumaControl::endLine()
{
    recorder_.append("\r\n");
    recorder_.block(line_.text());
    line_.clear();
}

std::string OkumaControl::fileName() const
{
    // "$O1234.MIN%" names the file O1234.
    const std::string &first = recorder_.firstBlock();
    if (first.size() > 1 && first[0] == '$') {
        // Without a stop character the count is huge and substr takes the rest; "$%" gives an
        // empty name and falls through.
        const std::string name = fileSafeName(first.substr(1, first.find_first_of(".% ") - 1));
        if (!name.empty())
            return name;
    }
    return programNameFromLine(first);
}

void OkumaControl::end(const char *reason)
{
    if (!recorder_.active())
        return;
    if (line_.any())
        endLine();
    recorder_.finish(fileName(), std::string(reason) + " before %%");
}

std::string OkumaControl::punchBytes(std::string_view text, const std::string &) const
{
    std::vector<std::string> lines = programLines(text, false);
    // A closing "%%" already in the file is taken off, so it is not sent twice.
    const bool ended = !lines.empty() && trimmedText(lines.back()) == "%%";
    if (ended)
        lines.pop_back();
    std::string out;
    for (const std::string &line : lines)
        out += line + "\r\n";
    // Okuma OSP: the transfer ends with "%%", no leader, nothing after.
    out += "%%";
    return out;
}
