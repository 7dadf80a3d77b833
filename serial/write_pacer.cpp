#include "serial/write_pacer.h"

#include "serial/soft_flow.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace
{
// The priority of the ports' writers: above the main thread, below the
// readers, which must see a DC3 first.
constexpr int kPacerNice = -5;
using Clock = std::chrono::steady_clock;
// Waits in a row that found a closed descriptor before the pacer counts it
// as its own failure.
constexpr int kStaleWaitsAtMost = 100;
} // namespace

WritePacer *WritePacer::shared()
{
    // Never destroyed: its thread may be in a wait when the process ends.
    static WritePacer *const pacer = []() -> WritePacer * {
        auto *made = new WritePacer;
        if (!made->added_.valid())
            return nullptr;
        try {
            made->start();
        } catch (const std::system_error &) {
            return nullptr;
        }
        return made;
    }();
    return pacer;
}

void WritePacer::start()
{
    thread_.start([this] { loop(); }, kPacerNice);
}

WritePacer::Outcome WritePacer::write(PacedRun &run, const Event &exitEvent)
{
    if (!run.done.valid()) {
        run.waitError = run.done.error();
        return Outcome::WaitFailed;
    }
    {
        std::lock_guard lock(mutex_);
        runs_.push_back(&run);
    }
    added_.set();
    const int w = waitAny({WaitItem::of(exitEvent), WaitItem::of(run.done)});
    const int err = errno;
    std::lock_guard lock(mutex_);
    if (!run.finished) {
        // Taken back before the pacer looks at it again: it is ours alone
        // once this returns.
        runs_.erase(std::remove(runs_.begin(), runs_.end(), &run), runs_.end());
        if (w == kWaitFailed) {
            run.waitError = err;
            return Outcome::WaitFailed;
        }
        return Outcome::Stopped;
    }
    if (run.waitError != 0)
        return Outcome::WaitFailed;
    if (run.offset < run.count)
        return Outcome::Refused;
    return Outcome::Written;
}

void WritePacer::finish(PacedRun &run)
{
    run.finished = true;
    run.done.set();
}

void WritePacer::serve(PacedRun &run, Clock::time_point now, std::vector<WaitItem> &items,
                       Clock::time_point &due)
{
    SoftFlow &flow = run.flow;
    const double early = flow.pacedEarly();
    for (;;) {
        if (run.offset == run.count) {
            finish(run);
            return;
        }
        std::size_t room = 0;
        if (!flow.noRoomYet(now, early))
            room = flow.room(run.count - run.offset, run.device.outputQueued(), now, early);
        if (room == 0) {
            const SoftFlow::RoomWait wait = flow.wait(now);
            if (wait.item.fd >= 0)
                items.push_back(wait.item);
            if (wait.timeout.count() >= 0)
                due = std::min(due, now + wait.timeout);
            return;
        }
        const CommResult r = run.device.write(run.bytes + run.offset, room);
        switch (r.status) {
        case CommStatus::Ok:
            if (r.count == 0)
                break;
            run.offset += r.count;
            flow.wrote(r.count, now);
            run.wrote(r.count);
            continue;
        case CommStatus::WouldBlock:
            break;
        case CommStatus::Gone:
        case CommStatus::Failed:
            run.failure = r;
            finish(run);
            return;
        }
        // The device is full: its own readiness wakes the pacer.
        items.push_back(run.device.outputWait());
        return;
    }
}

void WritePacer::loop()
{
    std::vector<WaitItem> items;
    int staleWaits = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        // Reset before the runs are looked at: one added meanwhile sets it
        // again and is served at once.
        added_.reset();
        items.assign(1, WaitItem::of(added_));
        const Clock::time_point now = Clock::now();
        Clock::time_point due = Clock::time_point::max();
        for (PacedRun *run : runs_)
            serve(*run, now, items, due);
        std::erase_if(runs_, [](const PacedRun *run) { return run->finished; });
        lock.unlock();
        const std::chrono::nanoseconds timeout =
            due == Clock::time_point::max()
                ? std::chrono::nanoseconds(-1)
                : std::max(std::chrono::nanoseconds(0), due - Clock::now());
        const int w = waitAnyPrecise(items, timeout);
        const int err = errno;
        lock.lock();
        // A run taken back while the pacer waited may have closed what it
        // waited on (its port stopped): the next pass waits only on the
        // runs still here. Only a failure that stays is one.
        if (w == kWaitFailed && err == EBADF && ++staleWaits < kStaleWaitsAtMost)
            continue;
        if (w != kWaitFailed)
            staleWaits = 0;
        if (w == kWaitFailed) {
            staleWaits = 0;
            // Every writer hears of it and gives its port up, as it would
            // had its own wait failed.
            for (PacedRun *run : runs_) {
                run->waitError = err != 0 ? err : EINVAL;
                finish(*run);
            }
            runs_.clear();
        }
    }
}
