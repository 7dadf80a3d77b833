#include "serial/read_pacing.h"

#include "os/clock_grid.h"

#include <algorithm>

namespace
{
constexpr std::chrono::milliseconds kMonitorGrid{kMonitorShowGridMs};
constexpr std::chrono::milliseconds kReceiveGrid{kReceiveShowGridMs};

std::chrono::milliseconds timeLeft(ReadPacing::Time until, ReadPacing::Time now)
{
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::ceil<std::chrono::milliseconds>(until - now));
}
} // namespace

ReadPacing::AfterDrain ReadPacing::afterDrain(Time now, std::size_t drained, bool modemWatched,
                                              bool writing)
{
    recentBytes_ += drained;
    // What came during one pause shows a fast line at once; a rest is
    // longer and proves nothing.
    if (paused_ && !rested_ && drained >= kGatherBelow) {
        fast_ = true;
        recentStart_ = now;
        recentBytes_ = 0;
    }
    paused_ = false;
    rested_ = false;
    if (now - recentStart_ >= kRateWindow) {
        fast_ = recentBytes_ >
                kFastBytes * static_cast<std::size_t>((now - recentStart_) / kRateWindow);
        recentStart_ = now;
        recentBytes_ = 0;
    }
    judgePeriod(now, drained);
    const auto since = now - lastDrain_;
    lastDrain_ = now;
    // A slow line (a program coming in at 9600 baud) that nobody relays or
    // watches is read once per period of the receiving editor's grid, at
    // its lines: between them the bytes wait in the line discipline, and
    // the reader and the main thread wake once per period instead of once
    // or twice per piece the line brings. With software handshaking, only
    // until the writer begins: from then on every read may bring the DC3.
    if (slow_ && !line_.relayed && !line_.watched && !modemWatched && !fast_ && drained > 0 &&
        drained <= kRestBelow && (!line_.softFlow || !writing)) {
        paused_ = true;
        rested_ = true;
        // A fixed rest ends on a grid of its own length: never later than
        // that length, and the readers of many such ports (a DNC server's)
        // hand over together, so the main thread wakes once for all of
        // them rather than once for each.
        return {Next::Rest, msToNextGridLine(now, rest_.count() > 0 ? rest_ : kReceiveGrid)};
    }
    const Millis pause = gatherPause();
    if (pause.count() == 0)
        return {};
    // A line whose pieces come further apart than two pauses (at 9600 baud
    // the chunks are 17 ms apart) would only wake the reader once more per
    // piece.
    const bool busy = since < 2 * pause;
    if (fast_ || !busy || drained == 0 || drained >= kGatherBelow)
        return {};
    paused_ = true;
    return {Next::Pause, pause};
}

void ReadPacing::judgePeriod(Time now, std::size_t drained)
{
    // Over a whole period at least: one drain's few bytes say little about
    // a fast line, whose pieces sometimes come late.
    periodBytes_ += drained;
    const auto judged = now - periodStart_;
    if (judged < kReceiveGrid)
        return;
    slow_ =
        static_cast<double>(periodBytes_) * static_cast<double>(kReceiveGrid.count()) <=
        static_cast<double>(kRestBelow) * std::chrono::duration<double, std::milli>(judged).count();
    periodStart_ = now;
    periodBytes_ = 0;
}

ReadPacing::Millis ReadPacing::gatherPause() const
{
    if (line_.softFlow)
        return Millis(0);
    return line_.relayed ? kGatherPauseRelayed : kGatherPause;
}

ReadPacing::Millis ReadPacing::wakeSpacing() const
{
    // A watched port's main thread only shows the bytes, once per line of
    // the monitor's grid; waking it between those lines would cost a turn
    // of its event loop each and show nothing sooner.
    return line_.watched ? kMonitorGrid : kWakeSpacing;
}

bool ReadPacing::postWakesNow(Time now)
{
    if (now - lastWake_ >= wakeSpacing()) {
        // The first data after a quiet spell go at once.
        wakeHeld_ = false;
        lastWake_ = now;
        return true;
    }
    if (line_.watched && !wakeHeld_) {
        wakeAt_ = nextGridLine(now, kMonitorGrid) - kWakeGridLead;
        if (wakeAt_ <= now)
            wakeAt_ += kMonitorGrid;
    }
    wakeHeld_ = true;
    return false;
}

ReadPacing::Millis ReadPacing::wakeDue(Time now) const
{
    if (!wakeHeld_)
        return Millis(-1);
    if (line_.watched)
        return timeLeft(wakeAt_, now);
    return timeLeft(lastWake_ + wakeSpacing(), now);
}
