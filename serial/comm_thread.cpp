/*
 * Runs a body on its own thread and lets others await its end. The new thread adjusts its own
 * priority, runs the body and then sets finished_; waitFor waits on that event, while join waits
 * for the thread itself.
 */
#include "serial/comm_thread.h"

#include <cerrno>
#include <sys/resource.h>
#include <system_error>
#include <unistd.h>

namespace
{

void raisePriority(int wanted)
{
    const pid_t tid = ::gettid();
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), wanted) == 0)
        return;
    // Unprivileged: RLIMIT_NICE says how far up the process may go.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NICE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return;
    // A limit of 30 allows nice -10; a limit of 0 gives 20, which is never below the current
    // value.
    const int best = 20 - static_cast<int>(limit.rlim_cur);
    // getpriority may return -1 as a valid nice value, so only errno tells a failure.
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (errno == 0 && best < current)
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), best);
}

} // namespace

CommThread::~CommThread()
{
    join();
}

void CommThread::start(std::function<void()> body, int nice)
{
    if (!finished_.valid())
        throw std::system_error(EMFILE, std::generic_category(), "no event for the thread");
    thread_ = std::thread([this, body = std::move(body), nice] {
        raisePriority(nice);
        body();
        finished_.set();
    });
}

bool CommThread::waitFor(std::chrono::milliseconds timeout) const
{
    if (!thread_.joinable() || finished_.isSet())
        return true;
    return waitAny({WaitItem::of(finished_)}, timeout) == 0;
}

void CommThread::join()
{
    if (thread_.joinable())
        thread_.join();
}
