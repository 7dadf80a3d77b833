/*
 * Gathers raw reads into lines and splits a line into a command word and its argument. Text after
 * the last line end waits in partial_ for the next call, so a command may arrive in pieces.
 */
#include "command_input.h"

#include <cctype>
#include <cerrno>
#include <unistd.h>

namespace
{
constexpr size_t maxLine = 4096;
}

std::vector<std::string> CommandInput::readLines()
{
    std::vector<std::string> lines;
    char buf[1024];
    // One read per call: stdin may be a blocking terminal shared with the
    // shell, and poll() says when there is more.
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n == 0)
        atEnd_ = true;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        atEnd_ = true;
    for (ssize_t i = 0; i < n; ++i) {
        const char c = buf[i];
        if (c == '\n' || c == '\r') {
            // CR LF needs no special case: the LF finds partial_ empty and adds nothing.
            if (!discarding_ && !partial_.empty())
                lines.push_back(partial_);
            partial_.clear();
            discarding_ = false;
        } else if (!discarding_) {
            partial_ += c;
            if (partial_.size() > maxLine) {
                partial_.clear();
                // Swallows the rest of an overlong line, so that its tail is not taken for a
                // command.
                discarding_ = true;
            }
        }
    }
    return lines;
}

// Only the word is lowercased: " SEND O1000 " gives "send" and "O1000", and a blank line gives two
// empty strings.
Command parseCommand(const std::string &line)
{
    Command c;
    size_t i = 0;
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
        ++i;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i])))
        c.word += static_cast<char>(std::tolower(static_cast<unsigned char>(line[i++])));
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
        ++i;
    c.argument = line.substr(i);
    while (!c.argument.empty() && std::isspace(static_cast<unsigned char>(c.argument.back())))
        c.argument.pop_back();
    return c;
}
