#pragma once
// Command lines from a file descriptor (stdin or the control FIFO).
#include <string>
#include <vector>

class CommandInput
{
public:
    explicit CommandInput(int fd) : fd_(fd) {}

    int fd() const { return fd_; }
    bool atEnd() const { return atEnd_; }

    // Reads what is available and returns the complete lines, without their
    // line ends. A line longer than any command is dropped.
    std::vector<std::string> readLines();

private:
    int fd_;
    bool atEnd_ = false;
    bool discarding_ = false;
    std::string partial_;
};

// A command line split into its word and the rest ("send O1000").
struct Command {
    std::string word;
    std::string argument;
};
Command parseCommand(const std::string &line);
