#pragma once
// How a thread other than the main thread reaches a port's writer. The
// reader of one relay port puts what it receives straight into the other
// port's writer queue: a relayed byte then costs one hand-off between
// threads instead of two, and its forwarding never waits for the main
// thread, whatever the windows are doing.
#include "serial/comm_link.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

class WriteInlet
{
public:
    // The port's writer while it runs; none while the port is closed
    // (main thread).
    void attach(std::shared_ptr<WriterShared> writer);
    void detach();

    // Any thread. Queues a copy of the bytes to the writer, in order with
    // everything else queued to it. While the writer's queue is at its
    // budget this waits, as a full line would, until there is room or
    // `stop` is set. False when the bytes were dropped: no writer (the
    // port is closed), the writer has ended, no memory, or the stop.
    bool write(const std::uint8_t *bytes, std::size_t count, const Event &stop);

    // The forwarding reader's side of the bound on bytes in flight. How
    // many bytes it may read now: what keeps the writer's pending bytes
    // within kForwardLimit; 0 from reaching the limit until the writer is
    // back under kForwardResume. Unlimited while no writer is attached (the
    // bytes are dropped anyway). One reader calls it.
    std::size_t room();
    enum class Wait { Room, Stopped, LineEnded, Failed };
    struct Waited {
        Wait result = Wait::Room;
        int error = 0; // the system's error when the wait itself Failed
    };
    // Waits until room() is not 0, `stop` is set, or `lineEnd` (the
    // reader's own line hanging up) is signalled. A writer that ends, or is
    // stopped, drops what it held, which makes room too.
    Waited waitForRoom(const Event &stop, WaitItem lineEnd);

    // The most bytes in flight to the writer since it was attached.
    std::int64_t peakInFlight() const { return peak_.load(std::memory_order_acquire); }

private:
    std::size_t roomOf(WriterShared &writer);
    void notePending(std::int64_t pending);

    std::mutex mutex_;
    std::shared_ptr<WriterShared> writer_;
    std::atomic<bool> holding_{false};
    std::atomic<std::int64_t> peak_{0};
};
