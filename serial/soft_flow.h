#pragma once
// XON/XOFF done by the port itself rather than by the kernel's IXON.
//
// The kernel stops its own buffer on a DC3, but bytes already handed on (a
// UART's FIFO, a USB adapter's buffer and the URBs on their way to it) keep
// going, and a control with a small buffer overflows mid-program. So while
// handshaking is on, the writer never lets the device get more than a few
// milliseconds of line time ahead of the wire, and stops as soon as the
// reader has seen a DC3:
//
//   reader thread  noteReceived() looks at every received byte; the last
//                  DC1 or DC3 decides. A DC1 sets the writer's wake-up event.
//   writer thread  room() says how many bytes may go to the device now;
//                  with 0 it waits as wait() says (and on the exit event)
//                  and asks again. wrote() counts what the device took.
//
// What the device holds is the larger of what the device reports
// (TIOCOUTQ, which misses the adapter's own buffer and reads 0 on a pty) and
// what the line cannot have sent yet at its character rate since the writes.
// The handshake state is one atomic flag; neither thread waits for the main
// thread, and the writer waits for the reader only once (below).
//
// A slow line's reader may rest between reads (see the reader) only while
// the writer has nothing to write: a DC3 that came during a rest is still
// unread then. So the first write after the writer was idle waits, at most
// a moment, for a resting reader to have looked at what came. The writer
// lowers its flag whenever its queue runs dry, so a port that sent once
// (a DNC server's reply) rests again while a program comes in.
#include "os/event.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

struct CommState;

class SoftFlow
{
public:
    static constexpr std::uint8_t DC1 = 0x11; // XON: go on
    static constexpr std::uint8_t DC3 = 0x13; // XOFF: stop

    using Clock = std::chrono::steady_clock;

    // `charsPerSecond` is the line's character rate; 0 when unknown, then
    // writes are only kept small.
    explicit SoftFlow(double charsPerSecond);
    ~SoftFlow();
    SoftFlow(const SoftFlow &) = delete;
    SoftFlow &operator=(const SoftFlow &) = delete;

    // Characters per second of a line with this speed and framing (start
    // bit, data bits, parity bit, stop bits); 0 when the speed is unknown.
    static double lineRate(const CommState &state);

    // False when the kernel refused an event.
    bool valid() const { return resumed_.valid() && writing_.valid() && looked_.valid(); }
    // Why it is not valid: the first refusal's system error (0 when valid).
    int error() const
    {
        for (const Event *e : {&resumed_, &writing_, &looked_}) {
            if (!e->valid())
                return e->error();
        }
        return 0;
    }

    // The most bytes the device is let hold ahead of the line.
    std::size_t aheadLimit() const { return limit_; }
    // Whether writes are paced by the line's clock (its rate is known).
    bool paced() const { return rate_ > 0; }
    // How many characters before its refill mark a paced line may already
    // be refilled: half a refill, so a writer that serves many lines can
    // serve those due soon in the same wake-up (each write then a little
    // shorter, never past the limit).
    double pacedEarly() const { return (static_cast<double>(limit_) - refill_) / 2; }
    // room() gives bytes again once the device is down to this many (by
    // the line's clock or its own report).
    double refillMark() const { return refill_; }

    // What the writer waits for after room() gave 0: the item (the DC1's
    // event while held; none, fd -1, otherwise) or the timeout, the moment
    // the line will have taken enough (negative: no limit).
    struct RoomWait {
        WaitItem item;
        std::chrono::nanoseconds timeout{-1};
    };

    // Before the threads start: the line starts held, as after a DC3, so
    // the first byte waits for the peer's DC1 (a control that wants the
    // sender to wait for its XON before anything goes out).
    void startHeld() { held_.store(true, std::memory_order_release); }

    // --- reader thread ---
    void noteReceived(const std::uint8_t *bytes, std::size_t count);
    bool held() const { return held_.load(std::memory_order_acquire); }
    // Whether the writer is writing: it has begun and its queue has not
    // run dry since. Its event is set meanwhile, so a rest can end on it.
    bool writing() const { return writing_.isSet(); }
    const Event &writingEvent() const { return writing_; }
    // Around a rest: false when the writer began meanwhile (then no rest).
    bool beginRest();
    // After the read that followed a rest.
    void endRest();

    // --- writer thread ---
    // Before every write; the first one after an idle spell waits (until
    // the exit event at the latest) for a resting reader to have looked at
    // what came.
    void beforeWrite(const Event &exitEvent);
    // The writer's queue is empty and it goes to sleep: the reader may
    // rest again.
    void writerIdle();
    // How many bytes may be written now (at most `wanted`), given what the
    // device reports it still holds. 0: call wait() and wait on its item.
    // `early`: characters before the refill mark at which room is given
    // already (pacedEarly()).
    std::size_t room(std::size_t wanted, std::size_t deviceQueued, Clock::time_point now,
                     double early = 0);
    std::size_t room(std::size_t wanted, std::size_t deviceQueued)
    {
        return room(wanted, deviceQueued, Clock::now());
    }
    // Whether room() would give 0 whatever the device reports: held, or
    // the line cannot have sent enough yet by the clock alone. Spares the
    // writer the question to the device at every wake-up that is too early.
    bool noRoomYet(Clock::time_point now, double early = 0);
    bool noRoomYet() { return noRoomYet(Clock::now()); }
    void wrote(std::size_t bytes, Clock::time_point now);
    void wrote(std::size_t bytes) { wrote(bytes, Clock::now()); }
    // Prepares the wait after room() gave 0 and returns what to wait for:
    // the wake-up event while held, else the time until the line will have
    // taken enough.
    RoomWait wait(Clock::time_point now);
    RoomWait wait() { return wait(Clock::now()); }

private:
    void drain(Clock::time_point now);

    std::atomic<bool> held_{false};
    Event resumed_;
    Event writing_;
    std::atomic<bool> resting_{false};
    Event looked_;
    const double rate_;
    const std::size_t limit_;
    const double refill_;
    // Writer-thread state: bytes the line cannot have sent yet, as of last_.
    double ahead_ = 0;
    Clock::time_point last_{};
};
