#pragma once
// When a port's reader looks at its line again and when it wakes the main
// thread for what it read: a decision on moments and byte counts alone, so
// the reader's loop only does the I/O and asks. Every moment is handed in;
// nothing here reads a clock or waits.
//
// The reader posts every read at once, but holds the main thread's wake-up
// back: the first data after a quiet spell wake it at once, later ones at
// most every kWakeSpacing (a watched port's at the monitor's showing grid).
// After a drain that took only a little from a line no faster than a serial
// line it pauses a few milliseconds, so one read then takes what took
// eight; a slow line that nobody watches rests until the receive grid's
// next line.
#include <chrono>
#include <cstddef>

class ReadPacing
{
public:
    using Time = std::chrono::steady_clock::time_point;
    using Millis = std::chrono::milliseconds;

    // What the port's bytes are for, fixed while it is open.
    struct Line {
        // The reader writes them straight on to another line (the relay):
        // the far end waits for every millisecond they lie here.
        bool relayed = false;
        // The main thread only shows them in a monitor, which shows on the
        // grid kMonitorShowGridMs (os/clock_grid.h).
        bool watched = false;
        // Software handshaking: the reader is the one to see the peer's DC3,
        // and every millisecond it looks later lets more output past it.
        bool softFlow = false;
        // How long a slow line's rest lasts at most; zero: until the
        // receive grid's next line, where the editor shows what came. A
        // port whose bytes nobody shows, but whose program's end is
        // answered (a DNC server's request), rests until the next line of
        // a shorter grid of this spacing, the same for every such port.
        Millis rest{0};
    };

    // Received data wake the main thread at most this often. What it does
    // with them is showing them, and 25 ms is well below what an eye sees;
    // a slow line's every block would otherwise wake it (60 a second at
    // 9600 baud), each wake costing more than the block's handling.
    static constexpr Millis kWakeSpacing{25};
    // A watched port's held wake-up is due this long before the monitor
    // grid's next line, so the bytes are there when the showing comes.
    static constexpr Millis kWakeGridLead{5};
    // A UART or USB adapter hands over a few bytes at a time (16-byte chunks
    // at 256000 baud come every 0.6 ms), and every read costs a wake-up of
    // the reader. After a drain of less than kGatherBelow bytes, soon after
    // the one before, the reader lets the line gather this long before it
    // looks again; a relayed line, whose far end waits, less.
    static constexpr Millis kGatherPause{5};
    static constexpr Millis kGatherPauseRelayed{3};
    static constexpr std::size_t kGatherBelow = 512;
    // The line's rate is judged over kRateWindow: more than kFastBytes in
    // it is four times what 256000 baud carries, a pty or a network port in
    // full flow, where a pause would only let the kernel's buffer fill and
    // hold the sender back.
    static constexpr Millis kRateWindow{20};
    static constexpr std::size_t kFastBytes = 2048;
    // A slow line rests only while a whole period of the receive grid
    // brings no more than this, half the line discipline's own buffer, so
    // the line is never held back.
    static constexpr std::size_t kRestBelow = 2048;

    explicit ReadPacing(Line line) : line_(line), rest_(line.rest) {}

    // The owner may change the rest while the port is open: a DNC server
    // answers the end of a request, never that of a program punched to it,
    // and rests longer once what comes can no longer be a request.
    void setRest(Millis rest) { rest_ = rest; }

    // What the reader does after a drain.
    enum class Next {
        ReadOn, // waits for the line as ever
        Pause,  // waits `wait` (or for the stop), then reads without a poll
        Rest,   // waits `wait`, until the receive grid's next line, or until
                // the writer begins; then reads without a poll
    };
    struct AfterDrain {
        Next next = Next::ReadOn;
        Millis wait{0};
    };
    // A drain that took `drained` bytes ended at `now`. `modemWatched`: a
    // tap listens to the modem lines (it wants them looked at often);
    // `writing`: with software handshaking, the writer has begun.
    AfterDrain afterDrain(Time now, std::size_t drained, bool modemWatched, bool writing);
    // A rest that the port refused (the writer began as it was to start):
    // the reader reads on as after any drain.
    void restRefused() { paused_ = rested_ = false; }
    // The last drain's decision was a pause or a rest: the line has bytes
    // for certain, and the next read goes without a poll before it.
    bool readsWithoutPoll() const { return paused_; }
    // The wait just ended was a rest.
    bool rested() const { return rested_; }

    // A read was posted at `now`: true when it wakes the main thread now,
    // false when the wake-up is held (wakeDue tells until when).
    bool postWakesNow(Time now);
    bool wakeHeld() const { return wakeHeld_; }
    // How long the reader may wait before the held wake-up is due (zero:
    // due now); negative when none is held.
    Millis wakeDue(Time now) const;
    // The held wake-up was made at `now`.
    void woke(Time now)
    {
        wakeHeld_ = false;
        lastWake_ = now;
    }

private:
    Millis gatherPause() const;
    Millis wakeSpacing() const;
    void judgePeriod(Time now, std::size_t drained);

    const Line line_;
    Millis rest_;
    // The bytes taken since recentStart_ (for fast_: whether the line came
    // faster than a serial line can, last time that was judged).
    std::size_t recentBytes_ = 0;
    Time recentStart_{};
    Time lastDrain_{};
    // Bytes taken since periodStart_ (for slow_: whether the last period
    // judged brought few enough for the reader to rest).
    std::size_t periodBytes_ = 0;
    Time periodStart_{};
    Time lastWake_{};
    // When a watched port's held wake-up is due.
    Time wakeAt_{};
    bool wakeHeld_ = false;
    bool fast_ = false;
    bool slow_ = true;
    bool paused_ = false;
    bool rested_ = false;
};
