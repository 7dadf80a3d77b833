#pragma once
// A thread's input queue: any thread pushes, one consumer thread takes. Its
// memory is bounded by a cost budget (the pusher decides what an item costs,
// typically its bytes plus bookkeeping). Taken items keep their cost until
// the consumer releases it, so the budget covers what is being worked on as
// well as what waits. A push over budget is refused, as a full message queue
// refuses a post. Closing refuses further pushes and hands back what was
// queued, so nothing given to an ended consumer is kept.
//
// Waking the consumer costs two system calls (an eventfd write and read) and
// a context switch, far more than a push. So a push signals ready() only
// when the consumer has said it is about to wait (takeOrArm found nothing);
// a consumer that is busy picks new items up with its next takeOrArm. The
// decision "nothing queued, so wait" and a push's "the consumer waits, so
// wake it" are made under the same lock, so no wake-up is lost.
//
// A producer may also do the consumer's work itself while the consumer is
// idle (claimIdle): it has the consumer's place until endClaim, pushes
// meanwhile queue up without waking anyone, and what the claimant leaves
// over goes in front of them, so the order is the order of the claim and
// the pushes. The consumer takes nothing while a claim lasts, and close()
// waits for it to end.
#include "os/event.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

template <class T> class ThreadQueue
{
public:
    enum class Push { Accepted, Full, Closed };

    explicit ThreadQueue(std::size_t budget) : budget_(budget) {}

    bool valid() const { return ready_.valid(); }

    Push push(T &&item, std::size_t cost)
    {
        bool wakeOwed = false;
        const Push r = push(std::move(item), cost, wakeOwed);
        if (wakeOwed)
            wake();
        return r;
    }

    // The same, but leaves waking the consumer to the caller: `wakeOwed`
    // says whether it must call wake() (now or a little later; the consumer
    // sleeps until then, and no later push wakes it).
    Push push(T &&item, std::size_t cost, bool &wakeOwed)
    {
        wakeOwed = false;
        std::unique_lock lock(mutex_);
        if (closed_ || !ready_.valid())
            return Push::Closed;
        // An item larger than the whole budget still goes in when nothing
        // else holds any of it, or it could never be sent at all.
        const std::size_t used = used_.load(std::memory_order_relaxed);
        if (used != 0 && used + cost > budget_)
            return Push::Full;
        items_.push_back(std::move(item));
        used_.fetch_add(cost, std::memory_order_relaxed);
        // A claimant works in the consumer's place: its endClaim wakes.
        if (claimed_)
            return Push::Accepted;
        wakeOwed = waiting_;
        waiting_ = false;
        return Push::Accepted;
    }

    // A producer: true when the consumer is idle (it found nothing and
    // waits) and nothing is queued; the caller then does the consumer's
    // work for its own item and must call endClaim.
    bool claimIdle()
    {
        std::lock_guard lock(mutex_);
        if (closed_ || claimed_ || !waiting_ || !items_.empty())
            return false;
        claimed_ = true;
        return true;
    }

    // Ends a claim with nothing left over.
    void endClaim()
    {
        bool wakeOwed = false;
        finishClaim(nullptr, 0, wakeOwed);
        if (wakeOwed)
            wake();
    }

    // Ends a claim; `rest` (what the claimant could not finish, of `cost`)
    // goes first in the queue, before anything pushed during the claim,
    // whatever the budget says: it was taken in already. `wakeOwed` as for
    // push().
    void endClaim(T &&rest, std::size_t cost, bool &wakeOwed)
    {
        finishClaim(&rest, cost, wakeOwed);
    }

    // Signals ready(); outside the lock, as the consumer it wakes goes
    // straight for it.
    void wake() { ready_.set(); }

    // Consumer: moves everything queued to the end of `into` (a swap when
    // `into` is empty, so a producer is never held up by a long hand-over)
    // and returns true. When nothing is queued it returns false and the next
    // push signals ready(): the consumer then waits for it (and for whatever
    // else may end its wait) and calls woken() before taking again.
    bool takeOrArm(std::deque<T> &into)
    {
        std::lock_guard lock(mutex_);
        if (items_.empty() || claimed_) {
            waiting_ = !closed_;
            return false;
        }
        if (into.empty()) {
            into.swap(items_);
        } else {
            for (auto &item : items_)
                into.push_back(std::move(item));
            items_.clear();
        }
        return true;
    }

    // Consumer: ready() has signalled; clears it before the next takeOrArm.
    // Only the push that found the consumer waiting signals, so no other
    // signal can be on its way while this runs. A consumer whose wait ended
    // for another reason calls nothing: a signal that comes later only
    // costs it one wake-up with nothing new.
    void woken() { ready_.reset(); }

    // The consumer is done with items of this total cost. Lock-free: the
    // consumer calls it for every write and must not contend with pushes.
    void release(std::size_t cost) { used_.fetch_sub(cost, std::memory_order_relaxed); }

    // Refuses further pushes and hands back what was still queued.
    std::deque<T> close()
    {
        std::deque<T> dropped;
        std::unique_lock lock(mutex_);
        // A claimant is doing the consumer's work right now; it finishes
        // first, as the consumer would finish what it has in hand.
        unclaimed_.wait(lock, [this] { return !claimed_; });
        closed_ = true;
        waiting_ = false;
        dropped.swap(items_);
        used_.store(0, std::memory_order_relaxed);
        ready_.reset();
        return dropped;
    }

    bool closed() const
    {
        std::lock_guard lock(mutex_);
        return closed_;
    }

    // Signalled by the first push after a takeOrArm that found nothing.
    const Event &ready() const { return ready_; }

private:
    void finishClaim(T *rest, std::size_t cost, bool &wakeOwed)
    {
        wakeOwed = false;
        {
            std::lock_guard lock(mutex_);
            claimed_ = false;
            if (rest) {
                items_.push_front(std::move(*rest));
                used_.fetch_add(cost, std::memory_order_relaxed);
            }
            if (!items_.empty() && waiting_) {
                wakeOwed = true;
                waiting_ = false;
            }
        }
        unclaimed_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable unclaimed_;
    // A producer does the consumer's work (claimIdle until endClaim).
    bool claimed_ = false;
    std::deque<T> items_;
    // Cost of everything pushed and not yet released.
    std::atomic<std::size_t> used_{0};
    const std::size_t budget_;
    bool closed_ = false;
    // The consumer found nothing and waits (or is about to) on ready_.
    bool waiting_ = false;
    Event ready_;
};
