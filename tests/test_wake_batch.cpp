// Wake-ups held back while the main thread hands out a run of notifications.
#include "os/notification_window.h"
#include "os/wake_batch.h"
#include "support/wait.h"

#include <QEventLoop>
#include <gtest/gtest.h>
#include <memory>

using testsupport::waitUntil;

namespace
{

struct CountingWake : DeferredWake {
    int woken = 0;
    void wakeNow() noexcept override { ++woken; }
};

} // namespace

TEST(WakeBatch, HoldsWakeUpsUntilTheBatchClosesAndSkipsTargetsGone)
{
    auto kept = std::make_shared<CountingWake>();
    auto gone = std::make_shared<CountingWake>();
    EXPECT_FALSE(WakeBatch::defer(kept)) << "no batch open: the caller wakes at once";
    {
        WakeBatch outer;
        EXPECT_TRUE(WakeBatch::defer(kept));
        EXPECT_TRUE(WakeBatch::defer(gone));
        gone.reset(); // a port stopped before the flush: nothing to wake
        EXPECT_EQ(kept->woken, 0);
        WakeBatch::flush();
        EXPECT_EQ(kept->woken, 1);
        EXPECT_TRUE(WakeBatch::defer(kept));
        {
            WakeBatch nested;
            EXPECT_TRUE(WakeBatch::defer(kept));
        }
        EXPECT_EQ(kept->woken, 3) << "closing a nested batch flushes as well";
        EXPECT_TRUE(WakeBatch::defer(kept));
    }
    EXPECT_EQ(kept->woken, 4);
    EXPECT_FALSE(WakeBatch::defer(kept));
}

// A handler that opens a loop of its own (a modal box) must not keep a
// writer asleep with data queued until the box closes; and the wake-ups of
// a run are made by the time the run ends.
TEST(WakeBatch, WakeUpsDeferredByHandlersAreMadeInANestedLoopAndAtTheEndOfTheRun)
{
    auto target = std::make_shared<CountingWake>();
    bool wokenInsideNestedLoop = false;
    int handled = 0;
    NotificationWindow window([&](Notification &n) {
        ++handled;
        EXPECT_TRUE(WakeBatch::defer(target)) << "handlers run inside a batch";
        if (n.count == 1)
            wokenInsideNestedLoop = waitUntil([&] { return target->woken >= 1; });
    });
    ASSERT_TRUE(window.valid());
    const NotificationPoster poster = window.poster();
    // Alone in its run, so nothing else is handed out (and flushed) inside
    // the nested loop.
    Notification first;
    first.count = 1;
    poster.post(std::move(first));
    ASSERT_TRUE(waitUntil([&] { return handled == 1 && window.idle(); }));
    EXPECT_TRUE(wokenInsideNestedLoop);
    EXPECT_EQ(target->woken, 1);

    std::vector<Notification> run(2);
    poster.post(run);
    ASSERT_TRUE(waitUntil([&] { return handled == 3 && window.idle(); }));
    EXPECT_EQ(target->woken, 3);
}
