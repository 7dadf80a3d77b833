/*
 * Reads programs that end with ETX and punches them back the same way. feed() skips leader bytes
 * until a program starts, then passes text to the recorder and gathers the current block, which
 * endBlock() closes at each line end. ETX, or end() from outside, finishes the program under a
 * name taken from its first block. The block and the CR state are members, so a program may arrive
 * split anywhere between calls.
 */
#include "personalities.h"
#include "program_name.h"

namespace
{
constexpr char ETX = 0x03;
// TNC 306/360 manuals: the standard protocol punches 50 NULs before the
// program.
constexpr size_t punchLeader = 50;
// "0 BEGIN PGM 1 MM": conversational blocks carry their number in front.
std::string heidenhainName(const std::string &firstBlock)
{
    // For "0 BEGIN PGM 1 MM" the text starts at 2, and "BEGIN PGM 1 MM" goes on to the name
    // lookup. Other lines are passed unchanged. The npos test must come first, since compare()
    // throws for a position past the end.
    const size_t text = firstBlock.find_first_not_of("0123456789 ");
    const bool numbered =
        text != std::string::npos && text > 0 && firstBlock.compare(text, 10, "BEGIN PGM ") == 0;
    return programNameFromLine(numbered ? firstBlock.substr(text) : firstBlock);
}

} // namespace

HeidenhainControl::HeidenhainControl(ProgramStore &store, EventLog &log, bool trace)
    : recorder_(store, log, trace)
{
}

void HeidenhainControl::feed(const char *data, size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        const char byte = data[i];
        const auto c = static_cast<unsigned char>(byte);
        if (!recorder_.active()) {
            // NUL leader, the EOT after an earlier ETX, blank lines.
            if (isLeaderByte(c))
                continue;
            recorder_.begin("waiting for ETX");
            afterCr_ = false;
        }
        if (byte == ETX) {
            // An ETX right after a line end must not add an empty block, but a last block without
            // a line end still has to be closed.
            if (block_.any())
                endBlock();
            recorder_.finish(heidenhainName(recorder_.firstBlock()), "ETX");
        } else if (byte == '\r') {
            endBlock();
        } else if (byte == '\n') {
            // The LF of a CR LF pair is skipped, because the CR has already ended the block; a
            // lone LF ends one itself.
            if (!afterCr_)
                endBlock();
        } else if (!isLeaderByte(c) || byte == ' ' || byte == '\t') {
            recorder_.append(std::string_view(&byte, 1));
            block_.add(byte);
        }
        afterCr_ = byte == '\r';
    }
    recorder_.flush();
}

void HeidenhainControl::endBlock()
{
    // Whatever line end came in, CR LF is stored.
    recorder_.append("\r\n");
    recorder_.block(block_.text());
    block_.clear();
}

void HeidenhainControl::end(const char *reason)
{
    if (!recorder_.active())
        return;
    // Closes the unfinished block first, so that the characters received before the stop count as
    // a block of their own.
    if (block_.any())
        endBlock();
    recorder_.finish(heidenhainName(recorder_.firstBlock()), std::string(reason) + " before ETX");
}

std::string HeidenhainControl::punchBytes(std::string_view text, const std::string &) const
{
    std::string out(punchLeader, '\0');
    // Any "%" frame is dropped here, as this control marks the end with ETX instead.
    for (const std::string &line : programLines(text, true))
        out += line + "\r\n";
    out += ETX;
    return out;
}
