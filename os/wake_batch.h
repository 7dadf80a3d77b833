#pragma once
// Wake-ups of worker threads asked for while the main thread hands out a run
// of notifications. Relaying forwards every received byte with a write of
// its own; if each write that finds its writer asleep woke it at once, the
// writer would wake for one byte, drain its queue and sleep again, over and
// over, and each wake-up costs the main thread a system call and often its
// processor. Inside a batch the wake-up is noted instead and made when the
// batch is flushed: every few hundred notifications, when the run ends, and
// whenever an event loop on the thread is about to block (a handler that
// opens a modal box must not leave a writer asleep with data queued).
#include <memory>

class DeferredWake
{
public:
    virtual ~DeferredWake() = default;
    // Wakes the thread now. Called on the thread that deferred it, from a
    // batch's destructor among other places, so it must not throw.
    virtual void wakeNow() noexcept = 0;
};

class WakeBatch
{
public:
    // Opens a batch on this thread; batches nest.
    WakeBatch();
    // Closing a batch flushes.
    ~WakeBatch();
    WakeBatch(const WakeBatch &) = delete;
    WakeBatch &operator=(const WakeBatch &) = delete;

    // Notes a wake-up that is due. False when no batch is open on this
    // thread: the caller wakes at once. A target gone by the flush is skipped.
    static bool defer(const std::shared_ptr<DeferredWake> &target);
    // Makes every wake-up deferred on this thread so far.
    static void flush();
    // Whether a batch is open on this thread.
    static bool open();
};
