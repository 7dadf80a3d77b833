#include "serial/soft_flow.h"

#include "devices/comm_device.h"

#include <algorithm>
#include <cmath>

namespace
{

// How far the device may get ahead of the wire, in line time. Two
// milliseconds keep a 9600 baud line busy between the writer's wake-ups
// and still stop within a few characters; the byte bounds keep slow lines
// from waking the writer for every character and fast ones (a pty, a
// high-speed adapter) from queueing more than a small control can take
// after its DC3.
constexpr double kAheadSeconds = 0.002;
constexpr std::size_t kMinAhead = 16;
constexpr std::size_t kMaxAhead = 256;
// The device gets more once it is down to this much line time, but never
// before half the allowance has gone, so a write is never a handful of
// bytes, nor later than at a quarter. On a fast line that is half; on a
// slow one, where the limit is a floor of bytes worth many milliseconds,
// the writer lets the device run lower and hands over more per wake-up
// under the same limit: at 9600 baud 12 characters every 14 ms instead of
// 8 every 9 ms, with still 4.6 ms of line time in hand for a late wake-up.
constexpr double kRefillSeconds = 0.002;
constexpr double kRefillFloor = 0.25;
// Without a known rate only the size of each write is bounded.
constexpr std::size_t kUnpacedChunk = 64;

constexpr auto kMinWait = std::chrono::microseconds(20);
// A device that reports bytes it does not send (output held by CTS) is
// looked at again at least this often.
constexpr auto kMaxWait = std::chrono::milliseconds(50);
// How long the first write waits at most for a resting reader to look; it
// wakes on the writer's flag, so it takes microseconds unless it is stuck.
constexpr auto kReaderLook = std::chrono::milliseconds(50);

std::size_t aheadLimitFor(double rate)
{
    if (rate <= 0)
        return kUnpacedChunk;
    const auto bytes = static_cast<std::size_t>(rate * kAheadSeconds);
    return std::clamp(bytes, kMinAhead, kMaxAhead);
}

double refillMarkFor(double rate, std::size_t limit)
{
    const double half = static_cast<double>(limit) / 2;
    if (rate <= 0)
        return half;
    return std::clamp(rate * kRefillSeconds, static_cast<double>(limit) * kRefillFloor, half);
}

} // namespace

SoftFlow::SoftFlow(double charsPerSecond)
    : rate_(charsPerSecond > 0 ? charsPerSecond : 0), limit_(aheadLimitFor(rate_)),
      refill_(refillMarkFor(rate_, limit_))
{
}

SoftFlow::~SoftFlow() = default;

double SoftFlow::lineRate(const CommState &state)
{
    if (state.baudRate == 0)
        return 0;
    double bits = 1.0 + state.byteSize + (state.parity != NOPARITY ? 1 : 0);
    switch (state.stopBits) {
    case ONE5STOPBITS:
        bits += 1.5;
        break;
    case TWOSTOPBITS:
        bits += 2;
        break;
    default:
        bits += 1;
        break;
    }
    return state.baudRate / bits;
}

void SoftFlow::noteReceived(const std::uint8_t *bytes, std::size_t count)
{
    // Only the last of them counts: "DC3 ... DC1" in one read means go on.
    for (std::size_t i = count; i-- > 0;) {
        if (bytes[i] == DC3) {
            held_.store(true, std::memory_order_release);
            return;
        }
        if (bytes[i] == DC1) {
            held_.store(false, std::memory_order_release);
            resumed_.set();
            return;
        }
    }
}

bool SoftFlow::beginRest()
{
    // The last rest's look is no answer for this one.
    if (looked_.isSet())
        looked_.reset();
    // Announced before the writer's flag is looked at: a writer that does
    // not see the rest coming has set its flag before, and the rest's wait
    // on it ends at once.
    resting_.store(true, std::memory_order_seq_cst);
    if (writing_.isSet()) {
        endRest();
        return false;
    }
    return true;
}

void SoftFlow::endRest()
{
    if (resting_.exchange(false, std::memory_order_seq_cst))
        looked_.set();
}

void SoftFlow::beforeWrite(const Event &exitEvent)
{
    if (writing_.isSet())
        return;
    writing_.set();
    // The reader's read after the rest sets looked_; a reader that is not
    // resting reads at once anyway. Bounded, so a reader that is gone or
    // stuck never holds the output back for long.
    if (resting_.load(std::memory_order_seq_cst))
        waitAny({WaitItem::of(exitEvent), WaitItem::of(looked_)}, kReaderLook);
}

void SoftFlow::writerIdle()
{
    if (writing_.isSet())
        writing_.reset();
}

void SoftFlow::drain(Clock::time_point now)
{
    if (rate_ > 0 && last_ != Clock::time_point{}) {
        const double seconds = std::chrono::duration<double>(now - last_).count();
        ahead_ = std::max(0.0, ahead_ - seconds * rate_);
    }
    last_ = now;
}

std::size_t SoftFlow::room(std::size_t wanted, std::size_t deviceQueued, Clock::time_point now,
                           double early)
{
    drain(now);
    ahead_ = std::max(ahead_, static_cast<double>(deviceQueued));
    if (held())
        return 0;
    if (rate_ <= 0)
        return std::min(wanted, limit_);
    if (ahead_ > refill_ + early)
        return 0;
    const auto free = limit_ - static_cast<std::size_t>(std::ceil(ahead_));
    return std::min(wanted, free);
}

bool SoftFlow::noRoomYet(Clock::time_point now, double early)
{
    // What the device reports only ever raises the estimate (room() takes
    // the larger), so a "no" from the estimate is room()'s answer too.
    drain(now);
    return held() || (rate_ > 0 && ahead_ > refill_ + early);
}

void SoftFlow::wrote(std::size_t bytes, Clock::time_point now)
{
    drain(now);
    ahead_ += static_cast<double>(bytes);
}

SoftFlow::RoomWait SoftFlow::wait(Clock::time_point now)
{
    if (held()) {
        // Reset before looking again: a DC1 that comes in between sets the
        // event after this reset and so still wakes the writer.
        resumed_.reset();
        if (!held())
            resumed_.set();
        return {WaitItem::of(resumed_), std::chrono::nanoseconds(-1)};
    }
    drain(now);
    std::chrono::nanoseconds delay = kMinWait;
    if (rate_ > 0) {
        const double excess = ahead_ - refill_;
        if (excess > 0)
            delay = std::chrono::nanoseconds(static_cast<std::int64_t>(excess / rate_ * 1e9));
    }
    // A timeout of the wait itself rather than a timer descriptor armed
    // for each: one system call per wake-up instead of two.
    return {WaitItem{}, std::clamp<std::chrono::nanoseconds>(delay, kMinWait, kMaxWait)};
}
