#pragma once
// A thread's input queue: any thread pushes, one consumer thread takes. Its
// memory is bounded by a cost budget (the pusher decides what an item costs,
// typically its bytes plus bookkeeping); a push over budget is refused, as a
// full message queue refuses a post. Closing it refuses further pushes and
// drops what is queued, so nothing handed to an ended consumer is kept.
#include "platform/event.h"

#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

template <class T> class ThreadQueue {
public:
    enum class Push { Accepted, Full, Closed };

    explicit ThreadQueue(std::size_t budget) : budget_(budget) {}

    bool valid() const { return ready_.valid(); }

    Push push(T &&item, std::size_t cost)
    {
        std::lock_guard lock(mutex_);
        if (closed_ || !ready_.valid())
            return Push::Closed;
        // An item larger than the whole budget still goes into an empty
        // queue, or it could never be sent at all.
        if (!items_.empty() && used_ + cost > budget_)
            return Push::Full;
        items_.push_back(Entry{std::move(item), cost});
        used_ += cost;
        if (items_.size() == 1)
            ready_.set();
        return Push::Accepted;
    }

    // Moves queued items to `into` until their cost reaches `maxCost` (at
    // least one item when any is queued). Returns how many were moved.
    template <class Out> std::size_t take(Out &into, std::size_t maxCost)
    {
        std::lock_guard lock(mutex_);
        std::size_t moved = 0, cost = 0;
        while (!items_.empty() && (moved == 0 || cost + items_.front().cost <= maxCost)) {
            cost += items_.front().cost;
            used_ -= items_.front().cost;
            into.push_back(std::move(items_.front().item));
            items_.pop_front();
            ++moved;
        }
        if (items_.empty())
            ready_.reset();
        return moved;
    }

    // Refuses further pushes and hands back what was still queued, so the
    // consumer can account for it before it is destroyed.
    std::deque<T> close()
    {
        std::deque<Entry> entries;
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            entries.swap(items_);
            used_ = 0;
            ready_.reset();
        }
        std::deque<T> dropped;
        for (auto &e : entries)
            dropped.push_back(std::move(e.item));
        return dropped;
    }

    bool closed() const
    {
        std::lock_guard lock(mutex_);
        return closed_;
    }

    // Signalled while items are queued.
    const Event &ready() const { return ready_; }

private:
    struct Entry {
        T item;
        std::size_t cost;
    };

    mutable std::mutex mutex_;
    std::deque<Entry> items_;
    std::size_t used_ = 0;
    const std::size_t budget_;
    bool closed_ = false;
    Event ready_;
};
