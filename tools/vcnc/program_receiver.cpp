/*
 * Runs a byte stream through a small state machine that cuts it into programs and hands their
 * bytes to the store. feed() skips leader while idle, start() opens a temporary file, take()
 * collects bytes and follows the lines, and close() finishes or abandons the file and logs the
 * outcome. Bytes wait in pending_ and are written when it reaches 64 KiB, at the end of a feed()
 * call or at close. A file error only clears storing_: the bytes are still followed and counted,
 * so the program's end is found as usual.
 */
#include "program_receiver.h"

#include "event_log.h"
#include "format.h"
#include "program_name.h"
#include "program_store.h"

#include <cctype>

namespace
{

// Limits only the text kept for the program name and the trace; the stored bytes do not pass
// through line_.
constexpr size_t maxKeptLine = 200;
constexpr size_t writeChunk = 64 * 1024;

// Bytes that are not program text when they come between programs: tape
// leader (NUL, DEL), line ends, blanks and device control codes.
bool isLeader(unsigned char c)
{
    return c <= ' ' || c == 0x7f;
}

} // namespace

ProgramReceiver::ProgramReceiver(ProgramStore &store, EventLog &log, bool trace)
    : store_(store), log_(log), trace_(trace)
{
}

void ProgramReceiver::feed(const char *data, size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        const char byte = data[i];
        const auto c = static_cast<unsigned char>(byte);
        switch (state_) {
        case State::Idle:
            if (byte == '%') {
                start(State::Framed);
                take(byte);
            } else if (!isLeader(c)) {
                start(State::Unframed);
                take(byte);
            }
            break;
        case State::Framed:
        case State::Unframed:
            take(byte);
            if (byte == '%')
                close("closing %");
            break;
        }
    }
    // Writes the rest of this batch, so a program that waits for more input has no bytes held back
    // in memory.
    if (storing_ && !pending_.empty()) {
        std::string error;
        if (!store_.append(pending_.data(), pending_.size(), error)) {
            log_.print("error: " + error + "; this program is not stored");
            storing_ = false;
        }
        pending_.clear();
    }
}

void ProgramReceiver::start(State state)
{
    state_ = state;
    bytes_ = 0;
    lines_ = 0;
    line_.clear();
    firstLine_.clear();
    lineEnd_.clear();
    sawLineText_ = false;
    openingLine_ = state == State::Framed;
    previous_ = 0;
    pending_.clear();
    std::string error;
    storing_ = store_.begin(error);
    if (!storing_)
        log_.print("error: " + error + "; this program is not stored");
    log_.print(state == State::Framed ? "program started (%)" : "program started (no %)");
}

void ProgramReceiver::take(char byte)
{
    ++bytes_;
    if (storing_) {
        pending_ += byte;
        if (pending_.size() >= writeChunk) {
            std::string error;
            if (!store_.append(pending_.data(), pending_.size(), error)) {
                log_.print("error: " + error + "; this program is not stored");
                storing_ = false;
            }
            pending_.clear();
        }
    }

    const bool lineEnd = byte == '\r' || byte == '\n';
    // The first byte is the "%" itself, hence bytes_ > 1. After "%" CR LF, lineEnd_ goes from CR
    // to CR LF and the LF ends the search; after "%" CR "O" it stays CR. With text right behind,
    // as in "%O1000", it stays empty and close() adds nothing.
    if (openingLine_ && bytes_ > 1) {
        // Remember how the "%" line ended, to end the stored file the same way.
        if (byte == '\r' && lineEnd_.empty()) {
            lineEnd_.assign(1, '\r');
        } else if (byte == '\n' && (lineEnd_.empty() || lineEnd_ == "\r")) {
            lineEnd_ += '\n';
            openingLine_ = false;
        } else {
            openingLine_ = false;
        }
    }
    if (lineEnd) {
        // CR LF is one line end, as are a lone CR or LF.
        if (!(byte == '\n' && previous_ == '\r'))
            noteLine();
    } else {
        sawLineText_ = true;
        if (line_.size() < maxKeptLine)
            line_ += byte;
    }
    previous_ = byte;
}

void ProgramReceiver::noteLine()
{
    const std::string text = trimmedText(line_);
    // A line of blanks alone counts, an empty one does not. The opening "%" counts too but cannot
    // give the name.
    if (sawLineText_) {
        ++lines_;
        if (firstLine_.empty() && !text.empty() && text != "%")
            firstLine_ = text;
        if (trace_)
            log_.print(strf("machining line %zu: %s", lines_, line_.c_str()));
    }
    line_.clear();
    sawLineText_ = false;
}

void ProgramReceiver::close(const char *reason)
{
    // The last line may have no line end, as a closing "%" ends the program at once; it is counted
    // here.
    if (sawLineText_)
        noteLine();
    // The line end after the closing "%" arrives when the state is Idle again and is skipped as
    // leader, so the one seen after the opening "%" is added instead. bytes_ grows with it to
    // match the stored size.
    const bool framedByPercent = state_ == State::Framed && std::string(reason) == "closing %";
    if (framedByPercent) {
        pending_ += lineEnd_;
        bytes_ += lineEnd_.size();
    }
    if (storing_ && !pending_.empty()) {
        std::string error;
        if (!store_.append(pending_.data(), pending_.size(), error)) {
            log_.print("error: " + error + "; this program is not stored");
            storing_ = false;
        }
    }
    pending_.clear();

    std::string lostNote;
    if (lost_ > 0)
        lostNote = strf(", %zu bytes LOST to buffer overflow", lost_);
    if (storing_) {
        std::string error;
        const std::string file = store_.finish(programName(), error);
        if (file.empty())
            log_.print("error: " + error + "; this program is not stored");
        else
            log_.print(strf("stored %s (%zu bytes, %zu lines, ended by %s%s)", file.c_str(), bytes_,
                            lines_, reason, lostNote.c_str()));
    } else {
        // Removes what was written before the file error; when begin() failed there is nothing
        // left to remove.
        store_.abandon();
        log_.print(
            strf("program dropped (%zu bytes, ended by %s%s)", bytes_, reason, lostNote.c_str()));
    }
    lost_ = 0;
    storing_ = false;
    state_ = State::Idle;
}

void ProgramReceiver::end(const char *reason)
{
    if (state_ != State::Idle)
        close(reason);
}

void ProgramReceiver::drop(const std::string &why)
{
    if (state_ == State::Idle)
        return;
    store_.abandon();
    log_.print(strf("program dropped (%zu bytes, %s)", bytes_, why.c_str()));
    pending_.clear();
    lost_ = 0;
    storing_ = false;
    state_ = State::Idle;
}

std::string ProgramReceiver::programName() const
{
    return programNameFromLine(firstLine_.empty() ? line_ : firstLine_);
}
