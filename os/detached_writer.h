#pragma once
// Appends to files through a process of its own, so that a write once
// handed over is carried out whole even when this program is killed in the
// middle of it. A write(2) of many pages to a file is cut short where a
// fatal signal finds it, and a kill -9 would leave a half-written record at
// the end of a file; the child takes each write whole before it starts it,
// and a write the program did not finish handing over is dropped whole.
//
// The child is forked with the files' descriptors and one socket, and does
// nothing but read requests, write and reply (no allocation, no locks, only
// calls that are safe after fork). When the socket closes (end of use, or
// the program gone) it syncs the files, closes them and exits.
//
// One thread uses an object at a time.
#include <cstddef>
#include <cstdint>
#include <vector>

class DetachedWriter
{
public:
    // The largest append.
    static constexpr std::size_t kMaxAppend = std::size_t(2) << 20;

    // `fds`: open files to append to, by index; they stay the caller's.
    // Throws std::system_error when the child cannot be started.
    explicit DetachedWriter(const std::vector<int> &fds);
    // Ends the child and waits until it has synced and closed the files.
    ~DetachedWriter();
    DetachedWriter(const DetachedWriter &) = delete;
    DetachedWriter &operator=(const DetachedWriter &) = delete;

    // Appends all of `bytes` to file `index`: 0, or the errno of the
    // failure (ENOSPC, ...), the file then as it was before.
    int append(int index, const void *bytes, std::size_t size);
    // Cuts file `index` back to `size` bytes: 0 or the errno.
    int truncate(int index, std::int64_t size);
    // Ends the child as the destructor does: 0, or the errno of a sync or
    // close that failed.
    int finish();

    int childPid() const { return pid_; }

private:
    int request(std::uint32_t op, std::uint32_t index, std::uint64_t value, const void *bytes,
                std::size_t size);

    int socket_ = -1;
    int pid_ = -1;
    bool finished_ = false;
    int finishResult_ = 0;
};
