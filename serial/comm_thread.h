#pragma once
// The thread under a reader or writer: started explicitly after the object
// is set up (as a suspended thread is resumed), its end can be awaited with
// a time-out, and destroying it waits for the end without limit. Nothing is
// ever killed: the body ends because every wait in it includes the exit
// event.
#include "os/event.h"

#include <chrono>
#include <functional>
#include <thread>

class CommThread
{
public:
    CommThread() = default;
    ~CommThread();
    CommThread(const CommThread &) = delete;
    CommThread &operator=(const CommThread &) = delete;

    // Runs `body` on a new thread that first asks for scheduling priority
    // `nice` (lower is more urgent); when the process may not raise it that
    // far it gets the best it may, and failing that keeps its priority.
    // Throws std::system_error when the thread cannot be created.
    void start(std::function<void()> body, int nice);
    // True once the body has returned (or the thread was never started).
    bool waitFor(std::chrono::milliseconds timeout) const;
    bool started() const { return thread_.joinable(); }
    void join();

private:
    Event finished_;
    std::thread thread_;
};
