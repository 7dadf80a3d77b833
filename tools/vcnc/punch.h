#pragma once
// Sending a stored program back down the line ("punching" it, in the words of
// the paper-tape days). The file is read in chunks, so its size does not
// matter.
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

class Punch
{
public:
    Punch() = default;
    ~Punch() { stop(); }
    Punch(const Punch &) = delete;
    Punch &operator=(const Punch &) = delete;

    // Returns false with `error` set when the file cannot be read.
    bool start(const std::string &path, std::string &error);
    void stop();

    bool active() const { return file_ != nullptr; }
    const std::string &path() const { return path_; }
    size_t total() const { return total_; }
    size_t sent() const { return sent_; }

    // The next bytes to write, at most `max`; empty when the file is done or
    // a read failed (then `error` is set).
    std::string_view next(size_t max, std::string &error);
    // `count` bytes of what next() gave were written.
    void advance(size_t count);
    bool done() const { return file_ != nullptr && eof_ && offset_ == chunk_.size(); }

private:
    std::FILE *file_ = nullptr;
    std::string path_;
    std::string chunk_;
    size_t offset_ = 0;
    size_t total_ = 0;
    size_t sent_ = 0;
    bool eof_ = false;
};
