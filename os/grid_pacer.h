#pragma once
// Work done at most once per period of a grid on the monotonic clock (a
// window's showing of what came in): the first request of a period may run
// it at once; a later one of the same period has it run by a timer just
// after the next grid line. Two pacers on the same grid (a receiving editor's lines
// and the Receiving count) run in the same turn, and the window system gets
// one repaint for both.
#include <QTimer>
#include <cstdint>
#include <functional>

class GridPacer
{
public:
    // `atLine` is what the timer runs; it should end by calling ran().
    GridPacer(int spacingMs, std::function<void()> atLine);

    // True when this period has had no run yet: the caller runs it now.
    // Otherwise the timer is set for just after the next grid line (once)
    // and false is returned. A request that comes before the timer set for
    // a period's start fires is that period's first and runs at once.
    bool request();
    // A run was made: notes its period and drops the pending timer.
    void ran();

private:
    QTimer timer_;
    const int spacingMs_;
    std::int64_t ranIn_ = -1;
};
