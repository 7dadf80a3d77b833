#pragma once
// How a thread other than the main thread reaches a port's writer. The
// reader of one relay port puts what it receives straight into the other
// port's writer queue: a relayed byte then costs one hand-off between
// threads instead of two, and its forwarding never waits for the main
// thread, whatever the windows are doing.
#include "serial/comm_link.h"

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

private:
    std::mutex mutex_;
    std::shared_ptr<WriterShared> writer_;
};
