// The writer's bounded input queue.
#include "platform/thread_queue.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Queue = ThreadQueue<int>;

TEST(ThreadQueue, RefusesPushesOverItsBudgetButNeverStarvesABigItem)
{
    Queue q(10);
    EXPECT_EQ(q.push(1, 25), Queue::Push::Accepted) << "an oversized item fits an empty queue";
    EXPECT_EQ(q.push(2, 1), Queue::Push::Full);
    std::vector<int> out;
    EXPECT_EQ(q.take(out, 100), 1u);
    EXPECT_EQ(q.push(2, 6), Queue::Push::Accepted);
    EXPECT_EQ(q.push(3, 4), Queue::Push::Accepted);
    EXPECT_EQ(q.push(4, 1), Queue::Push::Full);
}

TEST(ThreadQueue, TakesInOrderUpToACostAndSignalsWhileNotEmpty)
{
    Queue q(100);
    EXPECT_EQ(waitAny({WaitItem::of(q.ready())}, 0ms), kWaitTimeout);
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(q.push(int(i), 10), Queue::Push::Accepted);
    EXPECT_EQ(waitAny({WaitItem::of(q.ready())}, 0ms), 0);
    std::vector<int> out;
    EXPECT_EQ(q.take(out, 25), 2u);
    EXPECT_EQ(q.take(out, 5), 1u) << "at least one item per take";
    EXPECT_EQ(q.take(out, 100), 2u);
    EXPECT_EQ(out, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(waitAny({WaitItem::of(q.ready())}, 0ms), kWaitTimeout);
}

TEST(ThreadQueue, CloseRefusesPushesAndHandsBackWhatWasQueued)
{
    Queue q(100);
    q.push(7, 1);
    q.push(8, 1);
    const auto dropped = q.close();
    EXPECT_EQ(std::vector<int>(dropped.begin(), dropped.end()), (std::vector<int>{7, 8}));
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
    std::vector<int> got;
    int last[3] = {-1, -1, -1};
    bool ordered = true;
    while (got.size() < 3u * kPerProducer) {
        ASSERT_EQ(waitAny({WaitItem::of(q.ready())}, 10s), 0);
        std::vector<int> batch;
        q.take(batch, 64);
        for (int v : batch) {
            const int p = v / kPerProducer;
            ordered = ordered && v > last[p];
            last[p] = v;
            got.push_back(v);
        }
    }
    for (auto &t : producers)
        t.join();
    EXPECT_TRUE(ordered);
    EXPECT_EQ(got.size(), 3u * kPerProducer);
}
