/*
 * Passes one program at a time to the store and logs how it began and ended. begin() opens it,
 * append() and block() take its bytes and lines, and finish() or drop() closes it and resets the
 * counters for the next. After a file error storing_ is off while active_ stays on, so the
 * counting goes on and finish() reports the program as dropped.
 */
#include "program_recorder.h"

#include "event_log.h"
#include "format.h"
#include "program_name.h"
#include "program_store.h"

namespace
{
constexpr size_t writeChunk = 64 * 1024;
}

ProgramRecorder::ProgramRecorder(ProgramStore &store, EventLog &log, bool trace)
    : store_(store), log_(log), trace_(trace)
{
}

ProgramRecorder::~ProgramRecorder()
{
    // A program cut off by destruction leaves no temporary file behind.
    if (active_)
        store_.abandon();
}

void ProgramRecorder::begin(const std::string &how)
{
    if (active_)
        store_.abandon();
    reset();
    active_ = true;
    std::string error;
    storing_ = store_.begin(error);
    if (!storing_)
        log_.print("error: " + error + "; this program is not stored");
    log_.print("program started (" + how + ")");
}

void ProgramRecorder::append(std::string_view text)
{
    // Counted before the storing_ check, so a program that cannot be written still reports its
    // size.
    bytes_ += text.size();
    if (!storing_)
        return;
    pending_ += text;
    if (pending_.size() >= writeChunk)
        flush();
}

void ProgramRecorder::block(const std::string &text)
{
    ++blocks_;
    if (firstBlock_.empty() && !trimmedText(text).empty())
        firstBlock_ = trimmedText(text);
    if (trace_)
        log_.print(strf("machining line %zu: %s", blocks_, text.c_str()));
}

void ProgramRecorder::flush()
{
    if (!storing_ || pending_.empty())
        return;
    std::string error;
    if (!store_.append(pending_.data(), pending_.size(), error)) {
        log_.print("error: " + error + "; this program is not stored");
        storing_ = false;
    }
    pending_.clear();
}

std::string ProgramRecorder::lostNote() const
{
    return lost_ > 0 ? strf(", %zu bytes LOST to buffer overflow", lost_) : std::string();
}

void ProgramRecorder::finish(const std::string &name, const std::string &reason)
{
    if (!active_)
        return;
    // Comes before the storing_ test, since writing the last bytes can fail and turn storing_ off.
    flush();
    if (storing_) {
        std::string error;
        const std::string file = store_.finish(name, error);
        if (file.empty())
            log_.print("error: " + error + "; this program is not stored");
        else
            log_.print(strf("stored %s (%zu bytes, %zu lines, ended by %s%s)", file.c_str(), bytes_,
                            blocks_, reason.c_str(), lostNote().c_str()));
    } else {
        store_.abandon();
        log_.print(strf("program dropped (%zu bytes, ended by %s%s)", bytes_, reason.c_str(),
                        lostNote().c_str()));
    }
    // Last, because the messages above read the counters it clears.
    reset();
}

void ProgramRecorder::drop(const std::string &reason)
{
    if (!active_)
        return;
    store_.abandon();
    log_.print(
        strf("program dropped (%zu bytes, %s%s)", bytes_, reason.c_str(), lostNote().c_str()));
    reset();
}

void ProgramRecorder::reset()
{
    active_ = false;
    storing_ = false;
    pending_.clear();
    bytes_ = 0;
    blocks_ = 0;
    lost_ = 0;
    firstBlock_.clear();
}
