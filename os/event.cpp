#include "os/event.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

Event::Event() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), error_(fd_ < 0 ? errno : 0) {}

Event::~Event()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void Event::set() noexcept
{
    if (fd_ < 0)
        return;
    // Publish first: a waiter that wakes on the descriptor then sees the flag
    // and everything written before set().
    if (set_.exchange(true, std::memory_order_acq_rel))
        return;
    // Reached only when the flag was clear, so repeated set() calls cost no further write.
    const std::uint64_t one = 1;
    ssize_t r;
    do {
        r = ::write(fd_, &one, sizeof one);
    } while (r < 0 && errno == EINTR);
}

void Event::reset() noexcept
{
    if (fd_ < 0)
        return;
    set_.store(false, std::memory_order_release);
    std::uint64_t value;
    ssize_t r;
    do {
        // One read zeroes the counter; if it is already zero, the non-blocking descriptor fails
        // with EAGAIN instead of hanging.
        r = ::read(fd_, &value, sizeof value);
    } while (r < 0 && errno == EINTR);
}

WaitItem WaitItem::of(const Event &e)
{
    return {e.fd(), POLLIN};
}
WaitItem WaitItem::readable(int fd)
{
    return {fd, POLLIN};
}
WaitItem WaitItem::writable(int fd)
{
    return {fd, POLLOUT};
}

namespace
{
// A negative timeout waits without limit; one cut short by a signal goes on
// for what is left of it.
int waitOn(std::span<const WaitItem> items, std::chrono::nanoseconds timeout)
{
    pollfd small[8];
    std::vector<pollfd> large;
    pollfd *fds = small;
    if (items.size() > std::size(small)) {
        large.resize(items.size());
        fds = large.data();
    }
    for (std::size_t i = 0; i < items.size(); ++i)
        fds[i] = pollfd{items[i].fd, items[i].events, 0};

    using Clock = std::chrono::steady_clock;
    const bool limited = timeout.count() >= 0;
    const Clock::time_point end = limited ? Clock::now() + timeout : Clock::time_point{};
    for (;;) {
        timespec left{};
        if (limited) {
            const auto ns = std::max(std::chrono::nanoseconds(0), timeout);
            left.tv_sec = static_cast<time_t>(ns.count() / 1000000000);
            left.tv_nsec = static_cast<long>(ns.count() % 1000000000);
        }
        const int n = ::ppoll(fds, items.size(), limited ? &left : nullptr, nullptr);
        if (n < 0) {
            if (errno == EINTR) {
                if (limited)
                    timeout = end - Clock::now();
                continue;
            }
            return kWaitFailed;
        }
        if (n == 0)
            return kWaitTimeout;
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (fds[i].revents & POLLNVAL) {
                errno = EBADF;
                return kWaitFailed;
            }
        }
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (fds[i].revents & (items[i].events | POLLHUP | POLLERR))
                return static_cast<int>(i);
        }
    }
}
} // namespace

int waitAny(std::span<const WaitItem> items, std::chrono::milliseconds timeout)
{
    return waitOn(items, timeout);
}

int waitAny(std::initializer_list<WaitItem> items, std::chrono::milliseconds timeout)
{
    return waitOn(std::span<const WaitItem>(items.begin(), items.size()), timeout);
}

int waitAnyPrecise(std::span<const WaitItem> items, std::chrono::nanoseconds timeout)
{
    return waitOn(items, timeout);
}

int waitAnyPrecise(std::initializer_list<WaitItem> items, std::chrono::nanoseconds timeout)
{
    return waitOn(std::span<const WaitItem>(items.begin(), items.size()), timeout);
}
