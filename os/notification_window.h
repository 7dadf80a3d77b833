#pragma once
// The hidden window that worker threads post to. Any thread posts; the main
// thread receives every notification in posting order, from the main event
// loop or from any nested loop (a modal box opened by a handler keeps the
// notifications flowing). Posting after the window is gone fails safely.
//
// The hand-off is a mutex-guarded queue plus an eventfd watched by a
// QSocketNotifier, so the synchronisation between threads is our own code
// (visible to ThreadSanitizer) rather than Qt's cross-thread event posting.
#include "os/comm_block.h"
#include "os/event.h"

#include <QObject>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QSocketNotifier;

struct Notification {
    unsigned message = 0;
    std::uint32_t count = 0;
    // Who posted it (for a port: which opening of the port), so a receiver
    // can tell notifications of an earlier run apart.
    std::uint32_t source = 0;
    CommBlock block;
    // How many of the receiver's items it stands for (a run of received
    // bytes, each a block of its own, is one notification): what the
    // backlog budget counts.
    std::uint32_t units = 1;
};

class NotificationMailbox;

// What threads hold to post. Copyable; outlives the window safely.
class NotificationPoster
{
public:
    NotificationPoster() = default;
    explicit NotificationPoster(std::shared_ptr<NotificationMailbox> mailbox)
        : mailbox_(std::move(mailbox))
    {
    }
    // False when the window is gone (or never existed); the notification is
    // then dropped and its block freed.
    bool post(Notification &&n) const;
    // Posts all of `batch` under one lock, in order, and empties it.
    bool post(std::vector<Notification> &batch) const;
    // The same, without waking the receiver: a poster that gets data in
    // quick succession wakes it once for several posts, with wake() soon
    // after. Any other post, and wake(), wake it for everything posted.
    bool postHeld(std::vector<Notification> &batch) const;
    void wake() const;

    // Whether the receiver is keeping up: false while more notifications
    // than the mailbox's budget are posted and not yet handed out. A poster
    // that can wait (a reader can leave bytes in the line) waits on
    // roomWait() before posting more, so a receiver that falls behind never
    // makes memory grow without limit. Posting itself is never refused.
    bool hasRoom() const;
    // Signalled while there is room (also once the window is gone).
    WaitItem roomWait() const;

private:
    std::shared_ptr<NotificationMailbox> mailbox_;
};

class NotificationWindow : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<void(Notification &)>;

    // Must be created on the main thread. `handler` runs on the main thread
    // for each notification; the notification's block is freed after it
    // returns.
    explicit NotificationWindow(Handler handler, QObject *parent = nullptr);
    ~NotificationWindow() override;

    bool valid() const;
    NotificationPoster poster() const { return NotificationPoster(mailbox_); }
    // Nothing posted is waiting for delivery (main thread).
    bool idle() const;
    // How many posted notifications wait for delivery (main thread).
    std::size_t backlog() const;

private:
    void deliver();

    Handler handler_;
    std::shared_ptr<NotificationMailbox> mailbox_;
    QSocketNotifier *notifier_ = nullptr;
    // Taken from the mailbox but not yet handed out. Main thread only; a
    // nested loop continues from here, so order survives re-entry.
    std::deque<Notification> taken_;
    std::shared_ptr<bool> alive_;
};

// The queue behind a window; public so tests can drive it directly.
class NotificationMailbox
{
public:
    NotificationMailbox();
    bool post(Notification &&n);
    bool post(std::vector<Notification> &batch, bool wake = true);
    // Wakes the receiver for what was posted without a wake-up.
    void wake();
    // Moves everything queued to the end of `into`.
    void takeAll(std::deque<Notification> &into);
    // Resets the ready event when nothing is queued; false when something is.
    bool resetIfEmpty();
    void close();
    bool empty() const;
    const Event &ready() const { return ready_; }

    // Units posted and not yet handed out at which posters that can wait
    // are asked to; they may go on once half of them are out.
    static constexpr std::size_t kBacklogBudget = std::size_t(1) << 16;
    // The window has handed a notification of `units` out (main thread).
    void handedOut(std::size_t units = 1);
    bool hasRoom() const { return outstanding_.load(std::memory_order_acquire) < kBacklogBudget; }
    // Posted and not yet handed out.
    std::size_t outstanding() const { return outstanding_.load(std::memory_order_acquire); }
    const Event &room() const { return room_; }

private:
    void noteBacklog();
    bool closed() const;

    mutable std::mutex mutex_;
    std::deque<Notification> queue_;
    Event ready_;
    bool closed_ = false;
    // Something was posted without setting ready_.
    bool held_ = false;
    // Posted, not yet handed out (queued here or taken by the window).
    std::atomic<std::size_t> outstanding_{0};
    Event room_;
};
