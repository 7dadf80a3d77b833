#pragma once
// A listener on what a port's reader takes from the line, the moment it
// takes it: the bytes of every read exactly as read, the error word of
// every line event, and the port's openings and losses. The relay capture
// is one; it stamps each call with the time on its own clock, so what it
// records is when the reader had the bytes, not when the main thread got
// round to them.
//
// A tap is called on the reader thread (and for openings and closings on
// the port owner's), never on the main thread's receive path, and must not
// block: a slow tap holds the reader, and the reader holds the line.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

enum class PortEvent {
    Opened, // StartComm opened the port
    Open,   // the port was open already when the tap was attached
    Lost,   // the line went away under the reader (adapter pulled, peer closed)
    Closed, // StopComm closed it
};

class ReadTap
{
public:
    virtual ~ReadTap() = default;
    virtual void received(const std::uint8_t *bytes, std::size_t count) noexcept = 0;
    // The error word in CE_* bits (0: an event with no bit known).
    virtual void lineErrors(std::uint32_t errors) noexcept = 0;
    virtual void portEvent(PortEvent event) noexcept = 0;
    // The modem status lines (MS_* bits of those on): first as they are
    // when the tap starts listening, then at each change. `changed` has
    // the bits that differ from the last call; `pulses` counts changes the
    // driver saw that the two looks do not show (a line that went and came
    // back in between).
    virtual void modemLines(std::uint32_t lines, std::uint32_t changed,
                            std::uint64_t pulses) noexcept
    {
        (void)lines;
        (void)changed;
        (void)pulses;
    }
};

// Where a port's readers find its tap; shared by the port and each reader
// it starts, so a tap set or taken away while the port runs takes effect
// at the reader's next read. Without a tap a read costs one atomic load.
class ReadTapSlot
{
public:
    void set(std::shared_ptr<ReadTap> tap)
    {
        std::lock_guard<std::mutex> hold(mutex_);
        tap_ = std::move(tap);
        on_.store(tap_ != nullptr, std::memory_order_release);
    }
    std::shared_ptr<ReadTap> get() const
    {
        if (!on_.load(std::memory_order_acquire))
            return {};
        std::lock_guard<std::mutex> hold(mutex_);
        return tap_;
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<ReadTap> tap_;
    std::atomic<bool> on_{false};
};
