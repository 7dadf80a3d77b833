#pragma once
// Small writes the main thread makes while it hands out a run of received
// data (the relay writes every byte it receives, one call per byte) are
// gathered here and queued to the writer as one block per stretch of the run,
// when the run's WakeBatch flushes. One queue entry per byte would cost a
// lock and several cache lines shared with the writer thread per byte.
// Main thread only; the bytes stay in order with every other write of the
// port because any write that is not gathered queues what was gathered first.
#include "os/wake_batch.h"
#include "serial/comm_link.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Queues `block` (`length` bytes) to the writer, waiting while its queue is
// full; false when the writer has closed its queue. A writer found asleep is
// woken now, or, with `wakeLater` and a run being handed out on this thread,
// when the run's WakeBatch flushes.
bool QueueWriteBlock(const std::shared_ptr<WriterShared> &writer, CommBlock &&block,
                     std::size_t length, bool wakeLater);

class WriteStage : public DeferredWake, public std::enable_shared_from_this<WriteStage>
{
public:
    // Writes up to this size are gathered; the stage is queued once it holds
    // kLimit bytes, whatever the run does.
    static constexpr std::size_t kSmallWrite = 64;
    static constexpr std::size_t kLimit = 4096;

    explicit WriteStage(std::shared_ptr<WriterShared> writer) : writer_(std::move(writer)) {}

    // Whether a write of `length` bytes is gathered now (a run is being
    // handed out on this thread and the write is small).
    static bool gathers(std::size_t length);
    // Gathers the bytes. False when the writer's queue refused what had
    // been gathered before (it has ended).
    bool add(const void *bytes, std::size_t length);
    // Queues what was gathered. False when the writer refused it, or when
    // there was no memory to queue it (the bytes are then lost, as a block
    // that cannot be allocated is).
    bool queueGathered() noexcept;
    std::size_t size() const { return bytes_.size(); }

    // The run's WakeBatch flushes: queue what was gathered.
    void wakeNow() noexcept override { queueGathered(); }

private:
    std::shared_ptr<WriterShared> writer_;
    std::vector<std::uint8_t> bytes_;
    // Listed in the open WakeBatch, which will queue what is gathered.
    bool listed_ = false;
};
