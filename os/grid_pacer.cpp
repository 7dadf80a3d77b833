#include "os/grid_pacer.h"

#include "os/clock_grid.h"

namespace
{
// The timer fires this long after the grid line. A slow line's reader
// hands its bytes over at the line; that hand-over, the period's first,
// then runs the work itself and drops the timer. A timer at the line
// itself would often run just before it, with nothing new, and leave the
// bytes that came a whole period.
constexpr int kAfterLineMs = 5;
} // namespace

GridPacer::GridPacer(int spacingMs, std::function<void()> atLine) : spacingMs_(spacingMs)
{
    timer_.setSingleShot(true);
    // It fires just after a grid line; a coarse timer may fire a little
    // early, in the period already run.
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, std::move(atLine));
}

bool GridPacer::request()
{
    if (gridPeriod(spacingMs_) != ranIn_)
        return true;
    if (!timer_.isActive())
        timer_.start(msToNextGridLine(spacingMs_) + kAfterLineMs);
    return false;
}

void GridPacer::ran()
{
    timer_.stop();
    ranIn_ = gridPeriod(spacingMs_);
}
