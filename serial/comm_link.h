#pragma once
// What a port shares with its reader and writer threads: the device, the
// exit event, the notification window they post to, and the messages they
// post.
#include "devices/comm_device.h"
#include "os/comm_block.h"
#include "os/error_text.h"
#include "os/event.h"
#include "os/notification_window.h"
#include "os/thread_queue.h"
#include "serial/read_tap.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

inline constexpr unsigned kPortNoticeBase = 1024;
inline constexpr unsigned kNoticeReceiveData = kPortNoticeBase + 192;
inline constexpr unsigned kNoticeRequestHangup = kPortNoticeBase + 193;
// Bytes of one read: each is a received block of its own, all in one
// notification (its units count them).
inline constexpr unsigned kNoticeReceiveBytes = kPortNoticeBase + 195;
// The writer's pending bytes have fallen to the mark the port asked for.
inline constexpr unsigned kNoticeWritten = kPortNoticeBase + 196;

inline const QString kDeviceGoneTrace =
    QStringLiteral("The device is gone: unplugged, or its far side closed");

class SoftFlow;
class WriteInlet;

// Why the threads of one opening gave up: the first reason either thread
// gives is kept, for the message that tells the user the port is lost.
class LossNote
{
public:
    void note(const QString &reason)
    {
        std::lock_guard lock(mutex_);
        if (reason_.isEmpty())
            reason_ = reason;
    }
    QString reason() const
    {
        std::lock_guard lock(mutex_);
        return reason_;
    }

private:
    mutable std::mutex mutex_;
    QString reason_;
};

struct CommLink {
    std::shared_ptr<CommDevice> device;
    std::shared_ptr<Event> exitEvent;
    NotificationPoster window;
    // XON/XOFF shared by the reader and the writer; null while software
    // handshaking is off, and DC1/DC3 are then data like any other byte.
    std::shared_ptr<SoftFlow> softFlow;
    // Which opening of the port the thread serves; carried by its posts.
    std::uint32_t session = 0;
    // Where the reader forwards everything it receives, before posting it
    // (the other port of a relay); null: nowhere.
    std::shared_ptr<WriteInlet> forward;
    // Where the reader finds a listener on what it reads (the capture).
    std::shared_ptr<ReadTapSlot> tap;
    std::shared_ptr<LossNote> loss;
    // A slow line's rest between reads in milliseconds (ReadPacing::Line::
    // rest), which the port's owner may change while it is open.
    std::shared_ptr<const std::atomic<int>> readRestMs{};

    // The reason goes first, so whoever handles the request can read it.
    void postHangupRequest(const QString &reason) const
    {
        noteLoss(reason);
        Notification n;
        n.message = kNoticeRequestHangup;
        n.source = session;
        window.post(std::move(n));
    }
    void noteLoss(const QString &reason) const
    {
        if (loss)
            loss->note(reason);
    }
    // The words for a wait on the device that failed with `err`.
    static QString waitFailure(int err);
};

inline QString CommLink::waitFailure(int err)
{
    if (err == 0)
        return QStringLiteral("waiting for the device failed");
    return QStringLiteral("waiting for the device failed (%1)").arg(systemErrorText(err));
}

// The writer's input. Each queued block costs its bytes plus what a queue
// entry and a block take, so a flood of one-byte blocks is bounded too.
using WriteQueue = ThreadQueue<CommBlock>;
inline constexpr std::size_t kWriteBlockOverhead = 64;
inline constexpr std::size_t kWriteQueueBudget = 64u << 20;

inline std::size_t writeCost(std::size_t bytes)
{
    return bytes + kWriteBlockOverhead;
}

// What a relay reader may have forwarded to the other port's writer and
// that writer has not written yet. Past the limit the reader stops reading
// its own line, so the bytes wait in its kernel buffer and the line's flow
// control holds the sender, as a device that stopped reading would; it
// reads again once the writer is back under the resume mark.
inline constexpr std::int64_t kForwardLimit = 64 * 1024;
inline constexpr std::int64_t kForwardResume = 32 * 1024;

// Shared by the port (main thread) and its writer thread.
struct WriterShared {
    WriteQueue queue{kWriteQueueBudget};
    // Bytes handed to WriteCommData that have not reached the device yet.
    std::atomic<std::int64_t> pendingBytes{0};
    // Bytes the writer has put into the device in this opening. It grows
    // before pendingBytes shrinks, so a reader that loads pendingBytes
    // first never counts a byte in neither.
    std::atomic<std::int64_t> written{0};
    // The device, for a producer that writes to it itself while the writer
    // is idle (WriteInlet, under a claim of the queue); null when only the
    // writer may (software handshaking paces every write). It lives as long
    // as the writer: the queue's close, at the writer's end, waits for a
    // claim to finish.
    CommDevice *device = nullptr;
    // Set by the writer once pendingBytes is under kForwardResume, for a
    // relay reader that holds; that reader resets it before it waits.
    Event drained;
    // A relay reader holds and wants `drained`. It resets the event, then
    // raises this flag, then looks at pendingBytes again; the writer lowers
    // pendingBytes, then takes the flag. All four are sequentially
    // consistent, so either the writer sees the flag and sets the event
    // after the reset, or the reader sees the lower count: no wake-up is
    // lost, and a writer that nobody waits for makes no system call.
    std::atomic<bool> roomWanted{false};

    void wakeNow() noexcept { queue.wake(); }
    // Queues `block` (`length` bytes), waiting out a full queue in 1 ms
    // steps, and wakes a writer found asleep. The bytes pending afterwards,
    // or -1 when the queue is closed (a writer that ends closes it, so the
    // wait ends with it) or `stop` is set.
    std::int64_t enqueue(CommBlock &&block, std::size_t length, const Event *stop = nullptr)
    {
        for (;;) {
            bool wakeOwed = false;
            // push() takes the block only when it accepts it; a refused
            // block is still ours to offer again.
            // NOLINTNEXTLINE(bugprone-use-after-move)
            switch (queue.push(std::move(block), writeCost(length), wakeOwed)) {
            case WriteQueue::Push::Accepted: {
                const auto added = static_cast<std::int64_t>(length);
                const std::int64_t pending =
                    pendingBytes.fetch_add(added, std::memory_order_acq_rel) + added;
                if (wakeOwed)
                    wakeNow();
                return pending;
            }
            case WriteQueue::Push::Closed:
                return -1;
            case WriteQueue::Push::Full:
                if (stop && stop->isSet())
                    return -1;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                break;
            }
        }
    }
    // A sender on the main thread wants to hear when pendingBytes is at
    // this mark or below (-1: nobody). The port stores the mark, then looks
    // at pendingBytes; the writer lowers pendingBytes, then takes the mark:
    // either the writer sees the mark or the port the lower count, and the
    // exchange lets only one of them post the notice.
    std::atomic<std::int64_t> writtenMark{-1};
    // True for the one caller that is to post the notice now.
    bool takeWrittenMark() noexcept
    {
        const std::int64_t mark = writtenMark.load();
        return mark >= 0 && pendingBytes.load() <= mark && writtenMark.exchange(-1) >= 0;
    }
    // The writer, after its pending count went down.
    void noteWritten() noexcept
    {
        if (pendingBytes.load() < kForwardResume && roomWanted.exchange(false))
            drained.set();
    }
};
