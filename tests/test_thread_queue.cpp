// ctest-labels: threads
// The writer's bounded input queue.
#include "os/thread_queue.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Queue = ThreadQueue<int>;

namespace
{
std::vector<int> items(const std::deque<int> &d)
{
    return {d.begin(), d.end()};
}
} // namespace

TEST(ThreadQueue, TheBudgetCoversTakenItemsUntilTheyAreReleased)
{
    Queue q(10);
    EXPECT_EQ(q.push(1, 6), Queue::Push::Accepted);
    EXPECT_EQ(q.push(2, 4), Queue::Push::Accepted);
    EXPECT_EQ(q.push(3, 1), Queue::Push::Full);
    std::deque<int> taken;
    q.takeOrArm(taken);
    EXPECT_EQ(q.push(3, 1), Queue::Push::Full) << "taken but not finished with";
    q.release(6);
    EXPECT_EQ(q.push(3, 6), Queue::Push::Accepted);
    q.release(10);
    q.takeOrArm(taken);
    EXPECT_EQ(items(taken), (std::vector<int>{1, 2, 3}));
}

TEST(ThreadQueue, AnItemOverTheWholeBudgetStillGoesIntoAnIdleQueue)
{
    Queue q(10);
    EXPECT_EQ(q.push(1, 25), Queue::Push::Accepted);
    EXPECT_EQ(q.push(2, 1), Queue::Push::Full);
    std::deque<int> taken;
    q.takeOrArm(taken);
    q.release(25);
    EXPECT_EQ(q.push(2, 1), Queue::Push::Accepted);
}

// A busy consumer is not woken: only the first push after it found the
// queue empty signals, and once woken it is not signalled again until it
// has found the queue empty once more.
TEST(ThreadQueue, SignalsOnlyAConsumerThatFoundNothing)
{
    Queue q(100);
    const auto signalled = [&q] { return waitAny({WaitItem::of(q.ready())}, 0ms) == 0; };
    std::deque<int> taken;
    q.push(1, 1);
    EXPECT_FALSE(signalled()) << "the consumer has not asked to wait";
    EXPECT_TRUE(q.takeOrArm(taken));
    EXPECT_FALSE(q.takeOrArm(taken)) << "nothing left: the consumer arms";
    EXPECT_FALSE(signalled());
    q.push(2, 1);
    EXPECT_TRUE(signalled());
    q.push(3, 1);
    q.woken();
    EXPECT_FALSE(signalled()) << "a second push must not signal a consumer already woken";
    EXPECT_TRUE(q.takeOrArm(taken));
    EXPECT_EQ(items(taken), (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(q.takeOrArm(taken));
    q.push(4, 1);
    EXPECT_TRUE(signalled());
}

TEST(ThreadQueue, CloseRefusesPushesAndHandsBackWhatWasQueued)
{
    Queue q(100);
    q.push(7, 1);
    q.push(8, 1);
    EXPECT_EQ(items(q.close()), (std::vector<int>{7, 8}));
    EXPECT_EQ(q.push(9, 1), Queue::Push::Closed);
    EXPECT_TRUE(q.closed());
}

TEST(ThreadQueue, ItemsFromSeveralProducersArriveCompleteAndInProducerOrder)
{
    Queue q(1000);
    constexpr int kPerProducer = 20000;
    std::vector<std::thread> producers;
    for (int p = 0; p < 3; ++p) {
        producers.emplace_back([&q, p] {
            for (int i = 0; i < kPerProducer; ++i) {
                while (q.push(p * kPerProducer + i, 1) == Queue::Push::Full)
                    std::this_thread::yield();
            }
        });
    }
    std::size_t got = 0;
    int last[3] = {-1, -1, -1};
    bool ordered = true;
    // The consumer sleeps whenever it finds nothing, as the writer does: a
    // lost wake-up leaves it waiting with items queued and ends the test.
    std::deque<int> batch;
    bool lost = false;
    while (got < 3u * kPerProducer) {
        if (!q.takeOrArm(batch)) {
            if (waitAny({WaitItem::of(q.ready())}, 10s) != 0) {
                lost = true;
                break;
            }
            q.woken();
            continue;
        }
        for (int v : batch) {
            const int p = v / kPerProducer;
            ordered = ordered && v > last[p];
            last[p] = v;
        }
        got += batch.size();
        q.release(batch.size());
        batch.clear();
    }
    q.close(); // lets producers held by a full queue go
    for (auto &t : producers)
        t.join();
    EXPECT_FALSE(lost) << "wake-up lost after " << got << " items";
    EXPECT_TRUE(ordered);
    EXPECT_EQ(got, 3u * kPerProducer);
}

// A producer may do the consumer's work while the consumer sleeps with
// nothing in hand; what it leaves over comes before what others pushed
// meanwhile, and only the end of the claim wakes the consumer.
TEST(ThreadQueue, AClaimIsGrantedOnlyToAnIdleEmptyQueueAndItsRestGoesFirst)
{
    Queue q(100);
    const auto signalled = [&q] { return waitAny({WaitItem::of(q.ready())}, 0ms) == 0; };
    std::deque<int> taken;
    EXPECT_FALSE(q.claimIdle()) << "the consumer has not found the queue empty yet";
    EXPECT_FALSE(q.takeOrArm(taken));
    ASSERT_TRUE(q.claimIdle());
    EXPECT_FALSE(q.claimIdle()) << "one claim at a time";
    EXPECT_EQ(q.push(5, 1), Queue::Push::Accepted);
    EXPECT_FALSE(signalled()) << "the claimant works in the consumer's place";
    EXPECT_FALSE(q.takeOrArm(taken)) << "nothing is taken while a claim lasts";
    bool wakeOwed = false;
    q.endClaim(4, 1, wakeOwed);
    EXPECT_TRUE(wakeOwed);
    q.wake();
    EXPECT_TRUE(signalled());
    q.woken();
    EXPECT_TRUE(q.takeOrArm(taken));
    EXPECT_EQ(items(taken), (std::vector<int>{4, 5}));
    EXPECT_FALSE(q.claimIdle()) << "a consumer with items in hand is not idle";

    // A claim that finishes everything leaves the consumer asleep.
    taken.clear();
    q.release(2);
    EXPECT_FALSE(q.takeOrArm(taken));
    ASSERT_TRUE(q.claimIdle());
    q.endClaim();
    EXPECT_FALSE(signalled());
    EXPECT_TRUE(q.claimIdle()) << "still idle and empty";
    q.endClaim();
}

TEST(ThreadQueue, CloseWaitsForAClaimAndHandsBackItsRest)
{
    Queue q(100);
    std::deque<int> taken;
    EXPECT_FALSE(q.takeOrArm(taken));
    ASSERT_TRUE(q.claimIdle());
    std::deque<int> dropped;
    std::thread closer([&] { dropped = q.close(); });
    for (int i = 0; i < 1000; ++i)
        std::this_thread::yield();
    bool wakeOwed = false;
    q.endClaim(9, 1, wakeOwed);
    closer.join();
    EXPECT_EQ(items(dropped), (std::vector<int>{9}));
    EXPECT_FALSE(q.claimIdle()) << "a closed queue grants no claim";
}
