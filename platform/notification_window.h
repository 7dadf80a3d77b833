#pragma once
// The hidden window that worker threads post to. Any thread posts; the main
// thread receives every notification in posting order, from the main event
// loop or from any nested loop (a modal box opened by a handler keeps the
// notifications flowing). Posting after the window is gone fails safely.
//
// The hand-off is a mutex-guarded queue plus an eventfd watched by a
// QSocketNotifier, so the synchronisation between threads is our own code
// (visible to ThreadSanitizer) rather than Qt's cross-thread event posting.
#include "platform/comm_block.h"
#include "platform/event.h"

#include <QObject>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QSocketNotifier;

struct Notification {
    unsigned message = 0;
    std::uint32_t wParam = 0;
    // Who posted it (for a port: which opening of the port), so a receiver
    // can tell notifications of an earlier run apart.
    std::uint32_t source = 0;
    CommBlock block;
};

class NotificationMailbox;

// What threads hold to post. Copyable; outlives the window safely.
class NotificationPoster {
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

private:
    std::shared_ptr<NotificationMailbox> mailbox_;
};

class NotificationWindow : public QObject {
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
class NotificationMailbox {
public:
    bool post(Notification &&n);
    bool post(std::vector<Notification> &batch);
    // Moves everything queued to the end of `into`.
    void takeAll(std::deque<Notification> &into);
    // Resets the ready event when nothing is queued; false when something is.
    bool resetIfEmpty();
    void close();
    bool empty() const;
    const Event &ready() const { return ready_; }

private:
    mutable std::mutex mutex_;
    std::deque<Notification> queue_;
    Event ready_;
    bool closed_ = false;
};
