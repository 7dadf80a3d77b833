#include "os/wake_batch.h"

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

bool WakeBatch::open()
{
    return wakes().depth > 0;
}

void WakeBatch::flush()
{
    ThreadWakes &w = wakes();
    // A wake-up may defer another (a target that queues work on its way);
    // that one is made in this flush too, not left for the next.
    std::vector<std::weak_ptr<DeferredWake>> due;
    while (!w.pending.empty()) {
        due.swap(w.pending);
        for (const auto &weak : due) {
            if (const auto target = weak.lock())
                target->wakeNow();
        }
        due.clear();
    }
}
