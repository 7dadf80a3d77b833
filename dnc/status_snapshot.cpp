#include "dnc/status_snapshot.h"

const MachineSnapshot *StatusSnapshot::find(const QString &name) const
{
    for (const MachineSnapshot &m : machines)
        if (m.name == name)
            return &m;
    return nullptr;
}

void StatusBoard::publish(std::shared_ptr<const StatusSnapshot> snapshot)
{
    const std::lock_guard lock(mutex_);
    current_.swap(snapshot);
    // The old one is released outside the lock's hot path by `snapshot`'s
    // end, once the last reader lets it go.
}

std::shared_ptr<const StatusSnapshot> StatusBoard::current() const
{
    const std::lock_guard lock(mutex_);
    return current_;
}
