#pragma once
// The writer of one open port. It takes the blocks WriteCommData queued, in
// order, and puts them on the line; several queued blocks may go to the
// device in one write. A stop drops whatever has not reached the device; a
// write failure ends the thread.
#include "serial/comm_link.h"
#include "serial/comm_thread.h"

#include <deque>
#include <memory>
#include <vector>

class WritePacer;

class WriterThread
{
public:
    WriterThread(CommLink link, std::shared_ptr<WriterShared> shared)
        : link_(std::move(link)), shared_(std::move(shared))
    {
    }
    ~WriterThread() { thread_.join(); }

    // Throws std::system_error when the thread cannot be created.
    void Start();
    bool WaitFor(std::chrono::milliseconds timeout) const { return thread_.waitFor(timeout); }
    // True once the thread body has ended; blocks queued after that are
    // refused.
    bool Ended() const { return ended_.load(std::memory_order_acquire); }

private:
    void Execute();
    bool WriteCommBlock(const std::uint8_t *bytes, std::size_t count);
    // The same through the process's pacer, for a line paced by its clock.
    bool WritePaced(WritePacer &pacer, const std::uint8_t *bytes, std::size_t count);
    // After the device took `count` bytes.
    void Wrote(std::size_t count);
    // The one place that decides how much the writer may put on the line
    // now: everything, or with software handshaking what the peer's DC3/DC1
    // and the device's backlog allow (0: wait with WaitForWriteRoom).
    std::size_t WriteRoom(std::size_t wanted);
    // Waits until the device takes bytes again (`deviceFull`) or until the
    // handshake may let bytes go. False when the thread is to end.
    bool WaitForWriteRoom(bool deviceFull);
    void PostHangupRequest(const QString &reason) { link_.postHangupRequest(reason); }
    void Drop(std::size_t bytes);

    CommLink link_;
    std::shared_ptr<WriterShared> shared_;
    std::atomic<bool> ended_{false};
    // Bytes of a failed write that never reached the device; they leave
    // the pending count once the thread has marked itself ended.
    std::size_t unwritten_ = 0;
    std::deque<CommBlock> batch_;
    std::vector<std::uint8_t> staging_;
    CommThread thread_; // last: destroyed (joined) before the state above
};
