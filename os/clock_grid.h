#pragma once
// Timers that should fire together (the repaints of several windows, so
// the window system gets one instead of one each) are set for the next
// line of a grid on the monotonic clock, not for now plus their interval.
#include <chrono>
#include <cstdint>

// A receiving editor shows newly completed lines at most once per period of
// this grid, and the reader of a slow line hands its bytes over at the
// grid's lines: each hand-over then finds the editor due, and a line at
// 9600 baud costs the program one wake-up of each thread per period, not
// one per piece the line brings. It keeps a line on screen within about
// 150 ms of its last byte.
constexpr int kReceiveShowGridMs = 140;

// A monitor window shows its new lines at the lines of this grid, and the
// reader of a port a monitor watches wakes the main thread just before
// them: one wake-up per port per showing, with the bytes there when the
// showing comes. Both monitors of a relay show on it, so that one repaint
// carries both. A completed line still shows within about 100 ms of its
// last byte, faster than anyone reads a moving text box.
constexpr int kMonitorShowGridMs = 100;
// A monitor under a flood (its box emptied, or hundreds of lines at a time)
// shows on this grid instead until the flood is over: every showing then
// replaces what the box holds, and nobody reads that fast.
constexpr int kMonitorFloodGridMs = 250;

// The number of the grid period `now` lies in: it grows by one at each line.
inline std::int64_t gridPeriod(int spacingMs)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
               .count() /
           spacingMs;
}

// Milliseconds from now to the next multiple of `spacingMs` (> 0) on the
// monotonic clock; spacingMs when now is on one.
inline int msToNextGridLine(int spacingMs)
{
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
    return int(spacingMs - now % spacingMs);
}

// The same for a moment `t` of the monotonic clock, rounded up to whole
// milliseconds: what is left of the period `t` lies in.
inline std::chrono::milliseconds msToNextGridLine(std::chrono::steady_clock::time_point t,
                                                  std::chrono::milliseconds spacing)
{
    return std::chrono::ceil<std::chrono::milliseconds>(spacing - t.time_since_epoch() % spacing);
}

// The first line of a grid of `spacing` on the monotonic clock after `t`.
inline std::chrono::steady_clock::time_point nextGridLine(std::chrono::steady_clock::time_point t,
                                                          std::chrono::milliseconds spacing)
{
    return t - t.time_since_epoch() % spacing + spacing;
}
