#pragma once
// Timers that should fire together (the repaints of several windows, so
// the window system gets one instead of one each) are set for the next
// line of a grid on the monotonic clock, not for now plus their interval.
#include <chrono>

// Milliseconds from now to the next multiple of `spacingMs` (> 0) on the
// monotonic clock; spacingMs when now is on one.
inline int msToNextGridLine(int spacingMs)
{
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
    return int(spacingMs - now % spacingMs);
}
