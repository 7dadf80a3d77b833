#include "os/notification_window.h"

#include <QSocketNotifier>
#include <chrono>

NotificationMailbox::NotificationMailbox()
{
    room_.set();
}

bool NotificationMailbox::post(Notification &&n)
{
    {
        std::lock_guard lock(mutex_);
        if (closed_ || !ready_.valid())
            return false;
        const std::size_t units = n.units;
        queue_.push_back(std::move(n));
        outstanding_.fetch_add(units, std::memory_order_acq_rel);
        if (queue_.size() == 1 || held_)
            ready_.set();
        held_ = false;
    }
    noteBacklog();
    return true;
}

void NotificationMailbox::noteBacklog()
{
    if (outstanding_.load(std::memory_order_acquire) < kBacklogBudget)
        return;
    room_.reset();
    // The window may have handed enough out between the count and the
    // reset; it sets the event only when it crosses half the budget, so
    // look again rather than wait for a crossing that has been.
    if (outstanding_.load(std::memory_order_acquire) <= kBacklogBudget / 2 || closed())
        room_.set();
}

bool NotificationMailbox::closed() const
{
    std::lock_guard lock(mutex_);
    return closed_;
}

std::size_t NotificationWindow::backlog() const
{
    return mailbox_ ? mailbox_->outstanding() : 0;
}

void NotificationMailbox::handedOut(std::size_t units)
{
    const std::size_t before = outstanding_.fetch_sub(units, std::memory_order_acq_rel);
    if (before > kBacklogBudget / 2 && before - units <= kBacklogBudget / 2)
        room_.set();
}

bool NotificationMailbox::post(std::vector<Notification> &batch, bool wake)
{
    {
        std::lock_guard lock(mutex_);
        if (closed_ || !ready_.valid()) {
            batch.clear();
            return false;
        }
        const bool wasEmpty = queue_.empty();
        std::size_t units = 0;
        for (auto &n : batch) {
            units += n.units;
            queue_.push_back(std::move(n));
        }
        outstanding_.fetch_add(units, std::memory_order_acq_rel);
        batch.clear();
        if (!wake) {
            held_ = held_ || (wasEmpty && !queue_.empty());
        } else {
            if ((wasEmpty || held_) && !queue_.empty())
                ready_.set();
            held_ = false;
        }
    }
    noteBacklog();
    return true;
}

void NotificationMailbox::wake()
{
    std::lock_guard lock(mutex_);
    if (held_ && !queue_.empty())
        ready_.set();
    held_ = false;
}

void NotificationMailbox::takeAll(std::deque<Notification> &into)
{
    std::lock_guard lock(mutex_);
    if (into.empty()) {
        into.swap(queue_);
        return;
    }
    for (auto &n : queue_)
        into.push_back(std::move(n));
    queue_.clear();
}

bool NotificationMailbox::resetIfEmpty()
{
    std::lock_guard lock(mutex_);
    if (!queue_.empty())
        return false;
    ready_.reset();
    return true;
}

void NotificationMailbox::close()
{
    std::deque<Notification> dropped;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(queue_);
    }
    // Nobody will hand anything out any more: no poster may wait for it.
    room_.set();
}

bool NotificationPoster::post(Notification &&n) const
{
    return mailbox_ && mailbox_->post(std::move(n));
}

bool NotificationPoster::hasRoom() const
{
    return !mailbox_ || mailbox_->hasRoom();
}

WaitItem NotificationPoster::roomWait() const
{
    // No mailbox, nothing to wait for: an event that is always set.
    static Event always;
    static const bool set = (always.set(), true);
    (void)set;
    return mailbox_ ? WaitItem::of(mailbox_->room()) : WaitItem::of(always);
}

bool NotificationPoster::post(std::vector<Notification> &batch) const
{
    if (!mailbox_) {
        batch.clear();
        return false;
    }
    return mailbox_->post(batch);
}

bool NotificationPoster::postHeld(std::vector<Notification> &batch) const
{
    if (!mailbox_) {
        batch.clear();
        return false;
    }
    return mailbox_->post(batch, false);
}

void NotificationPoster::wake() const
{
    if (mailbox_)
        mailbox_->wake();
}

NotificationWindow::NotificationWindow(Handler handler, QObject *parent)
    : QObject(parent), handler_(std::move(handler)),
      mailbox_(std::make_shared<NotificationMailbox>()), alive_(std::make_shared<bool>(true))
{
    setObjectName(QStringLiteral("NotificationWindow"));
    if (mailbox_->ready().valid()) {
        notifier_ = new QSocketNotifier(mailbox_->ready().fd(), QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, [this] { deliver(); });
    }
}

NotificationWindow::~NotificationWindow()
{
    *alive_ = false;
    mailbox_->close();
}

bool NotificationWindow::valid() const
{
    return notifier_ != nullptr;
}

bool NotificationWindow::idle() const
{
    return taken_.empty() && mailbox_->empty();
}

bool NotificationMailbox::empty() const
{
    std::lock_guard lock(mutex_);
    return queue_.empty();
}

void NotificationWindow::deliver()
{
    // A steady stream of notifications must not starve painting and input:
    // hand out for a bounded time, then return to the loop. The ready event
    // stays set while anything is left, so the notifier fires again.
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(20);
    const std::shared_ptr<bool> alive = alive_;
    // Units handed out since the clock was last read, and in this turn.
    // A turn also ends after one backlog budget's worth: a poster that
    // refills the mailbox as fast as it empties (a relay port's reader in
    // full flow) would otherwise keep the turn for the whole 20 ms, and the
    // other windows (the relay's other port) would wait that long with
    // their readers held, and the line with them.
    std::size_t handed = 0;
    std::size_t turn = 0;
    for (;;) {
        if (taken_.empty()) {
            mailbox_->takeAll(taken_);
            if (taken_.empty()) {
                if (mailbox_->resetIfEmpty())
                    return;
                continue;
            }
        }
        if (handed >= 256) {
            handed = 0;
            if (turn >= NotificationMailbox::kBacklogBudget || Clock::now() >= deadline)
                return;
        }
        Notification n = std::move(taken_.front());
        taken_.pop_front();
        handed += n.units;
        turn += n.units;
        mailbox_->handedOut(n.units);
        if (handler_)
            handler_(n);
        // The handler may have destroyed us (an owner freeing its port on a
        // hang-up request).
        if (!*alive)
            return;
    }
}

#include "moc_notification_window.cpp"
