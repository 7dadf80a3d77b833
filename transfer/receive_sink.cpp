#include "transfer/receive_sink.h"

#include "os/clock_grid.h"
#include "os/grid_pacer.h"

#include <QTimer>

#include <cstring>

namespace
{

// The count is shown once per period of the grid the receiving editor shows
// its lines on (seven times a second reads as running; each showing
// repaints the panel), in the same turn as the lines: the window system
// gets one repaint for both. A quiet line's first block shows at once.
constexpr int kCountGridMs = kReceiveShowGridMs;

// Data coming faster than this (bytes within kBurstWindowMs) is a burst:
// the target then shows it unwrapped, because wrapping lays out every
// arriving line and would cut the rate to a third. It is three times the
// fastest serial rate, so a real line never trips it.
constexpr qint64 kBurstBytes = 8 * 1024;
constexpr qint64 kBurstWindowMs = 100;
// Wrapping comes back once no data came for a whole interval of this.
constexpr int kRewrapQuietMs = 1000;

// Resets a flag when the scope ends, also by an exception.
class FlagScope
{
public:
    explicit FlagScope(bool &flag) : flag_(flag) { flag_ = true; }
    ~FlagScope() { flag_ = false; }
    FlagScope(const FlagScope &) = delete;
    FlagScope &operator=(const FlagScope &) = delete;

private:
    bool &flag_;
};

} // namespace

ReceiveSink::ReceiveSink(ReceiveTargets &targets, QObject *parent)
    : QObject(parent), targets_(targets)
{
    // A program that ends without a line end shows its last line only
    // when the line has gone quiet; the count follows it there, or the
    // panel would stay short of what the machine sent.
    targets_.onCountGrew = [this](int id, int chars) {
        if (id != targetId_)
            return;
        receivedChars_ = chars;
        showCount();
    };
    countPacer_ = std::make_unique<GridPacer>(kCountGridMs, [this] {
        if (countShown_ == countDue_)
            return;
        try {
            showDueCount();
        } catch (...) {
            if (onError)
                onError();
        }
    });

    clock_.start();
    rewrapTimer_ = new QTimer(this);
    rewrapTimer_->setObjectName(QStringLiteral("RewrapTimer"));
    rewrapTimer_->setSingleShot(true);
    rewrapTimer_->setInterval(kRewrapQuietMs);
    connect(rewrapTimer_, &QTimer::timeout, this, [this] {
        // Still streaming: look again later.
        if (receivedTotal_ != rewrapSeen_) {
            rewrapSeen_ = receivedTotal_;
            rewrapTimer_->start();
            return;
        }
        try {
            rewrap();
        } catch (...) {
            if (onError)
                onError();
        }
    });
}

ReceiveSink::~ReceiveSink()
{
    targets_.onCountGrew = nullptr;
}

void ReceiveSink::showIdle()
{
    if (targetId_ != -1 && targets_.isOpen(targetId_))
        targets_.setReceiving(targetId_, false);
}

namespace
{

constexpr char kXon = 0x11;
constexpr char kXoff = 0x13;

bool holdsFlowControl(const char *bytes, qsizetype count)
{
    const auto n = static_cast<std::size_t>(count);
    return std::memchr(bytes, kXon, n) != nullptr || std::memchr(bytes, kXoff, n) != nullptr;
}

} // namespace

void ReceiveSink::receive(const char *bytes, qsizetype count)
{
    // Most blocks hold no XON or XOFF and go on as they came; only one that
    // does is copied without them.
    if (flowControlDropped_ && holdsFlowControl(bytes, count)) {
        QByteArray kept(bytes, count);
        kept.removeIf([](char c) { return c == kXon || c == kXoff; });
        if (!kept.isEmpty())
            deliver(kept.constData(), kept.size());
        return;
    }
    deliver(bytes, count);
}

void ReceiveSink::deliver(const char *bytes, qsizetype count)
{
    // The display keeps up without this handler running events itself: the
    // port hands out blocks in bounded slices between repaints and input.
    const bool queued = busy_ || !backlog_.empty();
    if (queued)
        backlog_.emplace_back(bytes, count);
    if (busy_)
        return;
    FlagScope busy(busy_);
    if (!queued)
        handle(bytes, count);
    while (!backlog_.empty()) {
        const QByteArray block = std::move(backlog_.front());
        backlog_.pop_front();
        handle(block.constData(), block.size());
    }
}

void ReceiveSink::handle(const char *bytes, qsizetype count)
{
    // A target closed meanwhile: a new one takes this block and the rest.
    if (!targets_.isOpen(targetId_))
        targetId_ = targets_.openNew();
    const int id = targetId_;
    targets_.setReceiving(id, true);
    receivedChars_ = targets_.append(id, bytes, count);
    showCount();
    noteRate(id, count);
}

void ReceiveSink::showCount()
{
    countDue_ = receivedChars_;
    if (countPacer_->request())
        showDueCount();
}

void ReceiveSink::showDueCount()
{
    countPacer_->ran();
    countShown_ = countDue_;
    if (onShowCount)
        onShowCount(countShown_);
}

void ReceiveSink::noteRate(int id, qsizetype count)
{
    // The clock is read once per kBurstBytes, not per block.
    receivedTotal_ += count;
    if (unwrappedId_ == id)
        return;
    burstBytes_ += count;
    if (burstBytes_ <= kBurstBytes)
        return;
    const qint64 now = clock_.elapsed();
    // A flood shows either as bytes handled fast, or, when wrapping each
    // line is what holds the target back, as bytes piling up in front of
    // it: the port has a burst's worth waiting that this thread has not
    // reached yet.
    const bool burst =
        now - burstStartMs_ < kBurstWindowMs || (pendingBlocks && pendingBlocks() > kBurstBytes);
    burstStartMs_ = now;
    burstBytes_ = 0;
    if (!burst)
        return;
    rewrap();
    targets_.setWrapped(id, false);
    unwrappedId_ = id;
    rewrapSeen_ = receivedTotal_;
    rewrapTimer_->start();
}

void ReceiveSink::rewrap()
{
    rewrapTimer_->stop();
    if (unwrappedId_ != -1)
        targets_.setWrapped(unwrappedId_, true);
    unwrappedId_ = -1;
}
