#pragma once
// Storing one program as a control reads it in: the bytes it keeps go to the
// program store as they come, its blocks are counted (and traced), and the
// end says what ended it and what was lost. A file error drops the program
// with a message; the reading goes on.
#include <cstddef>
#include <string>
#include <string_view>

class EventLog;
class ProgramStore;

class ProgramRecorder
{
public:
    ProgramRecorder(ProgramStore &store, EventLog &log, bool trace);
    ~ProgramRecorder();
    ProgramRecorder(const ProgramRecorder &) = delete;
    ProgramRecorder &operator=(const ProgramRecorder &) = delete;

    bool active() const { return active_; }
    size_t bytes() const { return bytes_; }
    // The first block with text: what the program is named after.
    const std::string &firstBlock() const { return firstBlock_; }

    // Logs "program started (`how`)".
    void begin(const std::string &how);
    // Bytes of the program as it is stored.
    void append(std::string_view text);
    // A block was read (its text, kept short); counted, traced, and the
    // first one with text remembered.
    void block(const std::string &text);
    void noteLost(size_t count) { lost_ += count; }
    // Writes what is pending; called after each batch of input.
    void flush();
    // Stores the program under `name` ("stored NNNN-NAME.EXT (...)").
    void finish(const std::string &name, const std::string &reason);
    // Throws the program away ("program dropped (...)").
    void drop(const std::string &reason);

private:
    std::string lostNote() const;
    void reset();

    ProgramStore &store_;
    EventLog &log_;
    bool trace_;
    bool active_ = false;
    bool storing_ = false;
    std::string pending_;
    size_t bytes_ = 0;
    size_t blocks_ = 0;
    size_t lost_ = 0;
    std::string firstBlock_;
};
