#pragma once
// Kernel-event stand-ins: a manual-reset event on an eventfd, and a wait over
// several events and file descriptors in which the lowest index wins, so a
// caller decides priority by the order of its list (stop before line errors
// before data).
#include <atomic>
#include <chrono>
#include <initializer_list>
#include <span>

class Event
{
public:
    // Not signalled. valid() is false when the kernel refused the eventfd
    // (out of descriptors); such an event is never set.
    Event();
    ~Event();
    Event(const Event &) = delete;
    Event &operator=(const Event &) = delete;

    bool valid() const noexcept { return fd_ >= 0; }
    // Why the kernel refused the eventfd (0 when valid).
    int error() const noexcept { return error_; }
    // Signals the event; it stays signalled until reset(). Any thread.
    void set() noexcept;
    void reset() noexcept;
    // Cheap test without a system call; a set() seen here also makes the
    // writes made before it visible (release/acquire).
    bool isSet() const noexcept { return set_.load(std::memory_order_acquire); }
    // Readable (POLLIN) while signalled.
    int fd() const noexcept { return fd_; }

private:
    int fd_ = -1;
    int error_ = 0;
    std::atomic<bool> set_{false};
};

// One entry of a wait list: a descriptor and the poll events that count as
// "signalled" for it. POLLHUP/POLLERR always count.
struct WaitItem {
    int fd = -1;
    short events = 0;

    static WaitItem of(const Event &e);
    static WaitItem readable(int fd);
    static WaitItem writable(int fd);
};

// waitAny's results besides an index.
inline constexpr int kWaitTimeout = -1;
// poll failed, or an entry is not an open descriptor (POLLNVAL). errno says why.
inline constexpr int kWaitFailed = -2;

// Waits until an entry is signalled and returns the lowest signalled index;
// a negative timeout waits without limit. Restarts after signals.
int waitAny(std::span<const WaitItem> items,
            std::chrono::milliseconds timeout = std::chrono::milliseconds(-1));
int waitAny(std::initializer_list<WaitItem> items,
            std::chrono::milliseconds timeout = std::chrono::milliseconds(-1));
// The same with a timeout to the nanosecond (ppoll), for a wait whose end is
// a moment on the line's clock: the kernel's timer is armed by the wait
// itself, no timer descriptor per wait. An entry whose fd is negative is
// ignored, so a list may hold only the stop and the time.
int waitAnyPrecise(std::span<const WaitItem> items, std::chrono::nanoseconds timeout);
int waitAnyPrecise(std::initializer_list<WaitItem> items, std::chrono::nanoseconds timeout);
