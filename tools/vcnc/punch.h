#pragma once
// Sending a stored program back down the line ("punching" it, in the words of
// the paper-tape days). A file that goes out as it is is read in chunks, so
// its size does not matter; one a control frames in its own way is read
// whole, up to the size of a control's program memory.
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

class Punch
{
public:
    Punch() = default;
    ~Punch() { stop(); }
    Punch(const Punch &) = delete;
    Punch &operator=(const Punch &) = delete;

    // The bytes punched for a program's whole text.
    using Framing = std::function<std::string(std::string_view text)>;
    static constexpr size_t maxFramedSize = 16 * 1024 * 1024;

    // Returns false with `error` set when the file cannot be read (or is
    // too big to frame).
    bool start(const std::string &path, std::string &error, const Framing &framing = {});
    // Punches `bytes` as they stand, `label` standing for the file in the
    // log: a program the operator keys in at the panel (a DNC request).
    void startBytes(const std::string &label, std::string bytes);
    void stop();

    bool active() const { return active_; }
    const std::string &path() const { return path_; }
    size_t total() const { return total_; }
    size_t sent() const { return sent_; }

    // The next bytes to write, at most `max`; empty when the file is done or
    // a read failed (then `error` is set).
    std::string_view next(size_t max, std::string &error);
    // `count` bytes of what next() gave were written.
    void advance(size_t count);
    bool done() const { return active_ && eof_ && offset_ == chunk_.size(); }

private:
    bool active_ = false;
    std::FILE *file_ = nullptr;
    std::string path_;
    std::string chunk_;
    size_t offset_ = 0;
    size_t total_ = 0;
    size_t sent_ = 0;
    bool eof_ = false;
};
