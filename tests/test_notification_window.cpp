// ctest-labels: threads
// The hidden window threads post to: order, nested loops, and posting after
// the window is gone.
#include "os/notification_window.h"
#include "support/wait.h"

#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

using testsupport::waitUntil;

namespace
{

// The value goes both into count and into the four bytes of the block, so a handler can tell
// whether a notification still has its own data.
Notification numbered(unsigned source, std::uint32_t value)
{
    Notification n;
    n.message = 1;
    n.source = source;
    n.count = value;
    n.block = CommBlock(&value, sizeof value);
    return n;
}

} // namespace

TEST(NotificationWindow, PostsFromSeveralThreadsArriveOnTheMainThreadInPostingOrder)
{
    std::vector<std::pair<unsigned, std::uint32_t>> got;
    bool wrongThread = false, badBlock = false;
    const auto mainThread = std::this_thread::get_id();
    // The handler only records what it sees, and the checks follow after the wait. An ASSERT in
    // here would leave just the handler.
    NotificationWindow window([&](Notification &n) {
        wrongThread = wrongThread || std::this_thread::get_id() != mainThread;
        std::uint32_t copy;
        std::memcpy(&copy, n.block.data(), sizeof copy);
        // Also reads the byte one past the block's size, which must be there and be zero.
        badBlock = badBlock || copy != n.count || n.block.data()[n.block.size()] != 0;
        got.emplace_back(n.source, n.count);
    });
    ASSERT_TRUE(window.valid());
    constexpr std::uint32_t kEach = 20000;
    std::vector<std::thread> posters;
    for (unsigned t = 0; t < 3; ++t) {
        // Each thread takes its own poster and its own copy of t, since the loop goes on changing
        // t while the thread runs.
        posters.emplace_back([poster = window.poster(), t] {
            std::vector<Notification> batch;
            for (std::uint32_t i = 0; i < kEach; ++i) {
                // Single posts and batches mixed.
                if (i % 3 == 0) {
                    poster.post(numbered(t, i));
                } else {
                    batch.push_back(numbered(t, i));
                    if (batch.size() == 7 || i == kEach - 1)
                        poster.post(batch);
                }
                // Flushes before the next single post, which would otherwise overtake the batch: 0
                // goes alone, 1 and 2 together, then 3 alone. This relies on post() emptying the
                // batch; entries left in it would arrive twice.
                if (!batch.empty() && i % 3 == 2)
                    poster.post(batch);
            }
            poster.post(batch);
        });
    }
    // The main thread handles no events while it joins, so posting must not wait for delivery or
    // this would never return. The 60000 notifications are delivered in the wait that follows.
    for (auto &t : posters)
        t.join();
    ASSERT_TRUE(waitUntil([&] { return got.size() == 3 * kEach; }));
    EXPECT_TRUE(window.idle());
    EXPECT_FALSE(wrongThread);
    EXPECT_FALSE(badBlock);
    // Starting at -1 makes 0 the first value accepted. Each source must then count up by exactly
    // one, which catches loss, repeats and swaps; the order between sources is left open.
    std::int64_t last[3] = {-1, -1, -1};
    for (const auto &[source, value] : got) {
        ASSERT_EQ(static_cast<std::int64_t>(value), last[source] + 1) << "source " << source;
        last[source] = value;
    }
}

TEST(NotificationWindow, DeliveryGoesOnInsideANestedLoopAndKeepsOrder)
{
    std::vector<std::uint32_t> got;
    int depth = 0, deepest = 0;
    std::size_t deliveredWhileNested = 0;
    NotificationWindow *self = nullptr;
    NotificationWindow window([&](Notification &n) {
        got.push_back(n.count);
        if (n.count == 0) {
            // A handler that opens a modal box: the rest must arrive while
            // it is open, in order.
            ++depth;
            deepest = std::max(deepest, depth);
            QEventLoop loop;
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, [&] {
                if (got.size() >= 100 || !self)
                    loop.quit();
            });
            poll.start(1);
            // Ends the nested loop after ten seconds if the rest does not come, so a failure shows
            // in the count below instead of hanging the test.
            QTimer::singleShot(10000, &loop, &QEventLoop::quit);
            loop.exec();
            deliveredWhileNested = got.size();
            --depth;
        }
    });
    self = &window;
    std::vector<Notification> batch;
    for (std::uint32_t i = 0; i < 100; ++i)
        batch.push_back(numbered(0, i));
    // All 100 are posted at once, so 99 are already waiting when the handler of number 0 enters
    // its loop. They have to be delivered from there, not after that handler returns.
    window.poster().post(batch);
    // The count reaches 100 while the nested loop is still open, so the depth is needed to know
    // that the first handler has finished too.
    ASSERT_TRUE(waitUntil([&] { return got.size() == 100 && depth == 0; }));
    EXPECT_EQ(deepest, 1);
    EXPECT_EQ(deliveredWhileNested, 100u) << "the rest waited for the nested loop to end";
    for (std::uint32_t i = 0; i < 100; ++i)
        ASSERT_EQ(got[i], i);
}

TEST(NotificationWindow, PostingAfterTheWindowIsGoneFailsSafely)
{
    auto window = std::make_unique<NotificationWindow>([](Notification &) {});
    const NotificationPoster poster = window->poster();
    // No events run between this post and the reset, so the notification is accepted but not
    // delivered.
    EXPECT_TRUE(poster.post(numbered(0, 1)));
    window.reset(); // drops the undelivered notification with its block
    EXPECT_FALSE(poster.post(numbered(0, 2)));
    std::vector<Notification> batch;
    batch.push_back(numbered(0, 3));
    EXPECT_FALSE(poster.post(batch));
    // A batch is emptied even when the post fails, so a caller cannot post the same vector again.
    EXPECT_TRUE(batch.empty());
    EXPECT_FALSE(NotificationPoster().post(numbered(0, 4)));
}

TEST(NotificationWindow, AHandlerMayDestroyTheWindow)
{
    int delivered = 0;
    std::unique_ptr<NotificationWindow> window;
    // The handler destroys the object that is calling it, so the window must not touch its own
    // members after the call returns. The count goes up before the reset for the same reason.
    window = std::make_unique<NotificationWindow>([&](Notification &) {
        ++delivered;
        window.reset();
    });
    std::vector<Notification> batch;
    for (std::uint32_t i = 0; i < 5; ++i)
        batch.push_back(numbered(0, i));
    // Posted as one batch, so four notifications are still undelivered when the first handler
    // destroys the window.
    window->poster().post(batch);
    ASSERT_TRUE(waitUntil([&] { return !window; }));
    // Let the loop run on; nothing may be delivered by a destroyed window.
    QTimer::singleShot(0, [] {});
    bool ran = false;
    QTimer::singleShot(20, [&] { ran = true; });
    ASSERT_TRUE(waitUntil([&] { return ran; }));
    EXPECT_EQ(delivered, 1);
}

TEST(NotificationMailbox, AHeldPostWaitsForItsWakeUpAndAnyOtherPostTakesItAlong)
{
    NotificationMailbox box;
    std::vector<Notification> batch;
    batch.push_back(numbered(1, 1));
    ASSERT_TRUE(box.post(batch, /*wake=*/false));
    // A held post is counted as outstanding but leaves the ready event unset until wake() or
    // another post sets it.
    EXPECT_FALSE(box.ready().isSet());
    EXPECT_EQ(box.outstanding(), 1u);
    box.wake();
    EXPECT_TRUE(box.ready().isSet());

    // Taken meanwhile: the late wake-up has nothing to wake for.
    std::deque<Notification> taken;
    // Taking the notifications does not clear the event by itself; resetIfEmpty() does, and
    // succeeds here because the box is empty.
    box.takeAll(taken);
    ASSERT_TRUE(box.resetIfEmpty());
    batch.push_back(numbered(1, 2));
    ASSERT_TRUE(box.post(batch, false));
    box.takeAll(taken);
    ASSERT_TRUE(box.resetIfEmpty());
    box.wake();
    EXPECT_FALSE(box.ready().isSet());

    // A held post followed by an ordinary one (a hang-up request): both are
    // woken for, in order.
    batch.push_back(numbered(1, 3));
    ASSERT_TRUE(box.post(batch, false));
    ASSERT_TRUE(box.post(numbered(1, 4)));
    EXPECT_TRUE(box.ready().isSet());
    box.takeAll(taken);
    // takeAll() appends, so the deque holds the results of all three calls, with counts 1 to 4.
    ASSERT_EQ(taken.size(), 4u);
    for (std::uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(taken[i].count, i + 1);
}
