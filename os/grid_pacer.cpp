#include "os/grid_pacer.h"

#include "os/clock_grid.h"

GridPacer::GridPacer(int spacingMs, std::function<void()> atLine) : spacingMs_(spacingMs)
{
    timer_.setSingleShot(true);
    // It fires on a grid line; a coarse timer may fire a little before it,
    // in the period already run.
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, std::move(atLine));
}

bool GridPacer::request()
{
    if (gridPeriod(spacingMs_) != ranIn_)
        return true;
    if (!timer_.isActive())
        timer_.start(msToNextGridLine(spacingMs_));
    return false;
}

void GridPacer::ran()
{
    timer_.stop();
    ranIn_ = gridPeriod(spacingMs_);
}
