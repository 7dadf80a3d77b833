/*
 * Reads and punches programs framed by "%", with a PercentTape table supplying what differs
 * between the two controls. Each byte passes through a three-state machine that skips text before
 * the first "%", skips the rest of that line, then collects blocks until the closing "%". State
 * persists between calls of feed, so a program may arrive in pieces.
 */
#include "event_log.h"
#include "format.h"
#include "personalities.h"
#include "program_name.h"

// Fanuc 0i/16i/18i connection manual: ISO end of block LF, CR not
// punched; reader DC1/DC3, punch DC2 ... DC4; more than 10 characters after
// DC3 is alarm 087.
const PercentTape fanucTape = {"fanuc", false, "\n", "\x12%\n", "\n", "%\x14", 10};
// Haas operator's manual, settings 14 (DC codes) and 25 (end of block).
const PercentTape haasTape = {"haas", true, "\r\n", "\x12%\r\n", "\r\n", "%\r\n\x14", std::nullopt};

// The tape is kept by reference and must outlive the control, as the two constants above do.
PercentTapeControl::PercentTapeControl(const PercentTape &tape, ProgramStore &store, EventLog &log,
                                       bool trace)
    : tape_(tape), log_(log), recorder_(store, log, trace)
{
}

void PercentTapeControl::feed(const char *data, size_t size)
{
    for (size_t i = 0; i < size; ++i)
        take(data[i]);
    recorder_.flush();
}

void PercentTapeControl::take(char byte)
{
    const auto c = static_cast<unsigned char>(byte);
    switch (state_) {
    case State::BeforePercent:
        if (byte == '%') {
            reportIgnored();
            recorder_.begin("%");
            state_ = State::PercentLine;
            afterCr_ = false;
        } else if (!isLeaderByte(c)) {
            ++ignored_;
        }
        return;
    case State::PercentLine:
        // What follows "%" on its line is not read.
        if (byte == '\n' || (tape_.crEndsBlock && byte == '\r')) {
            // Remembering a CR here keeps the LF of "%" CR LF from being stored as an empty first
            // block.
            state_ = State::Blocks;
            afterCr_ = byte == '\r';
        }
        return;
    case State::Blocks:
        break;
    }
    if (byte == '%') {
        if (block_.any())
            endBlock();
        recorder_.finish(programNameFromLine(recorder_.firstBlock()), "closing %");
        state_ = State::BeforePercent;
    } else if (byte == '\n') {
        // Where CR ends a block, the LF of CR LF is skipped; otherwise each LF ends one, even an
        // empty one.
        if (!(tape_.crEndsBlock && afterCr_))
            endBlock();
    } else if (byte == '\r') {
        if (tape_.crEndsBlock)
            endBlock();
    } else if (!isLeaderByte(c) || byte == ' ' || byte == '\t') {
        // Feed, DEL and punch codes inside a program are not program text.
        recorder_.append(std::string_view(&byte, 1));
        block_.add(byte);
    }
    afterCr_ = byte == '\r';
}

void PercentTapeControl::endBlock()
{
    recorder_.append(tape_.storedEndOfBlock);
    recorder_.block(block_.text());
    block_.clear();
}

void PercentTapeControl::reportIgnored()
{
    if (ignored_ > 0)
        log_.print(strf("ignored %zu characters before the first %%", ignored_));
    ignored_ = 0;
}

void PercentTapeControl::end(const char *reason)
{
    if (state_ == State::BeforePercent) {
        reportIgnored();
        return;
    }
    // An unfinished last block still gets its line end and is handed to the recorder before the
    // name is taken.
    if (block_.any())
        endBlock();
    recorder_.finish(programNameFromLine(recorder_.firstBlock()),
                     std::string(reason) + " before the closing %");
    state_ = State::BeforePercent;
}

void PercentTapeControl::abort(const std::string &why)
{
    // The next "%" does not clear block_, so leftover text would run into the next program's first
    // block.
    block_.clear();
    recorder_.drop(why);
    state_ = State::BeforePercent;
}

std::string PercentTapeControl::punchBytes(std::string_view text, const std::string &) const
{
    // For the single line O1, Fanuc gets DC2 "%" LF, O1 LF, "%" DC4.
    std::string out = tape_.punchStart;
    for (const std::string &line : programLines(text, true))
        out += line + tape_.punchEndOfBlock;
    out += tape_.punchEnd;
    return out;
}
