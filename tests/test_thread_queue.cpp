// The writer's bounded input queue.
#include "platform/thread_queue.h"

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
    q.takeAll(taken);
    EXPECT_EQ(q.push(3, 1), Queue::Push::Full) << "taken but not finished with";
    q.release(6);
    EXPECT_EQ(q.push(3, 6), Queue::Push::Accepted);
    q.release(10);
    q.takeAll(taken);
    EXPECT_EQ(items(taken), (std::vector<int>{1, 2, 3}));
}

TEST(ThreadQueue, AnItemOverTheWholeBudgetStillGoesIntoAnIdleQueue)
{
    Queue q(10);
    EXPECT_EQ(q.push(1, 25), Queue::Push::Accepted);
    EXPECT_EQ(q.push(2, 1), Queue::Push::Full);
    std::deque<int> taken;
    q.takeAll(taken);
    q.release(25);
    EXPECT_EQ(q.push(2, 1), Queue::Push::Accepted);
}

TEST(ThreadQueue, SignalsWhileItemsWait)
{
    Queue q(100);
    EXPECT_EQ(waitAny({WaitItem::of(q.ready())}, 0ms), kWaitTimeout);
    q.push(1, 1);
    q.push(2, 1);
    EXPECT_EQ(waitAny({WaitItem::of(q.ready())}, 0ms), 0);
    std::deque<int> taken;
    q.takeAll(taken);
    EXPECT_EQ(waitAny({WaitItem::of(q.ready())}, 0ms), kWaitTimeout);
    q.push(3, 1);
    EXPECT_EQ(waitAny({WaitItem::of(q.ready())}, 0ms), 0);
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
    while (got < 3u * kPerProducer) {
        ASSERT_EQ(waitAny({WaitItem::of(q.ready())}, 10s), 0);
        std::deque<int> batch;
        q.takeAll(batch);
        for (int v : batch) {
            const int p = v / kPerProducer;
            ordered = ordered && v > last[p];
            last[p] = v;
        }
        got += batch.size();
        q.release(batch.size());
    }
    for (auto &t : producers)
        t.join();
    EXPECT_TRUE(ordered);
    EXPECT_EQ(got, 3u * kPerProducer);
}
