#include "platform/wake_batch.h"

#include <vector>

namespace
{

struct ThreadWakes {
    int depth = 0;
    std::vector<std::weak_ptr<DeferredWake>> pending;
};

ThreadWakes &wakes()
{
    thread_local ThreadWakes w;
    return w;
}

} // namespace

WakeBatch::WakeBatch()
{
    ++wakes().depth;
}

WakeBatch::~WakeBatch()
{
    --wakes().depth;
    flush();
}

bool WakeBatch::defer(const std::shared_ptr<DeferredWake> &target)
{
    ThreadWakes &w = wakes();
    if (w.depth == 0)
        return false;
    w.pending.push_back(target);
    return true;
}

void WakeBatch::flush()
{
    ThreadWakes &w = wakes();
    // A wake-up may run code that defers again (it should not, but then it
    // is made on the next flush rather than lost).
    std::vector<std::weak_ptr<DeferredWake>> due;
    due.swap(w.pending);
    for (const auto &weak : due) {
        if (const auto target = weak.lock())
            target->wakeNow();
    }
    if (w.pending.empty()) {
        due.clear();
        w.pending.swap(due); // keeps the capacity
    }
}
