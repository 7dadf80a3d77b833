#pragma once
// Splits the machined character stream into programs and stores each one.
// A program runs from "%" to the next "%"; leader and line ends before it
// are skipped. Text that starts without "%" is a program too, ended by the
// caller after a quiet gap.
#include <cstddef>
#include <string>

class EventLog;
class ProgramStore;

class ProgramReceiver
{
public:
    ProgramReceiver(ProgramStore &store, EventLog &log, bool trace);

    void feed(const char *data, size_t size);
    // Input lost to a full buffer, reported with the program it hit.
    void noteLost(size_t count) { lost_ += count; }

    bool inProgram() const { return state_ != State::Idle; }
    // Ends the program being received, for the reason given ("quiet gap",
    // "shutdown"); nothing happens outside a program.
    void end(const char *reason);
    // Throws the program being received away, for `why`.
    void drop(const std::string &why);

    size_t programBytes() const { return bytes_; }

private:
    enum class State { Idle, Framed, Unframed };

    void start(State state);
    void take(char byte);
    void close(const char *reason);
    void noteLine();
    std::string programName() const;

    ProgramStore &store_;
    EventLog &log_;
    bool trace_;

    State state_ = State::Idle;
    bool storing_ = false; // false after a file error: the program is dropped
    std::string pending_;  // bytes not yet written to the file
    size_t bytes_ = 0;
    size_t lines_ = 0;
    size_t lost_ = 0;
    bool sawLineText_ = false;
    std::string line_;      // the line being received (kept short)
    std::string firstLine_; // the first line with text after the opening "%"
    std::string lineEnd_;   // how the opening "%" line ended
    bool openingLine_ = false;
    char previous_ = 0;
};
