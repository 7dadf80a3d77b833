// ctest-labels: threads
// Event and waitAny: the wait order every thread of the driver relies on.
#include "os/event.h"

#include <gtest/gtest.h>
#include <thread>

using namespace std::chrono_literals;

TEST(Event, StaysSetUntilResetAndIsSeenByWaits)
{
    Event e;
    ASSERT_TRUE(e.valid());
    EXPECT_FALSE(e.isSet());
    EXPECT_EQ(waitAny({WaitItem::of(e)}, 0ms), kWaitTimeout);
    e.set();
    e.set(); // manual reset: a second set changes nothing
    EXPECT_TRUE(e.isSet());
    EXPECT_EQ(waitAny({WaitItem::of(e)}, 0ms), 0);
    EXPECT_EQ(waitAny({WaitItem::of(e)}, 0ms), 0) << "a wait must not consume the event";
    e.reset();
    EXPECT_FALSE(e.isSet());
    EXPECT_EQ(waitAny({WaitItem::of(e)}, 0ms), kWaitTimeout);
}

TEST(Event, LowestSignalledIndexWins)
{
    Event stop, lineError, data;
    struct Case {
        bool stop, lineError, data;
        int expected;
    };
    // Each row sets or clears the three events and names the index expected back: with {false,
    // true, true} the first is clear, so lineError at index 1 wins over data at index 2. The rows
    // share the events, so the loop has to reset as well as set.
    const Case cases[] = {
        {true, true, true, 0},  {false, true, true, 1}, {false, false, true, 2},
        {true, false, true, 0}, {true, true, false, 0},
    };
    for (const Case &c : cases) {
        Event *events[] = {&stop, &lineError, &data};
        const bool on[] = {c.stop, c.lineError, c.data};
        for (int i = 0; i < 3; ++i)
            on[i] ? events[i]->set() : events[i]->reset();
        EXPECT_EQ(waitAny({WaitItem::of(stop), WaitItem::of(lineError), WaitItem::of(data)}, 0ms),
                  c.expected);
    }
}

TEST(Event, SetFromAnotherThreadWakesAWaiter)
{
    Event e;
    std::thread setter([&] { e.set(); });
    // The setter may run before or after this wait begins. Either order gives 0, because an event
    // once set stays set.
    EXPECT_EQ(waitAny({WaitItem::of(e)}), 0);
    setter.join();
}

TEST(Event, WaitOnSomethingThatIsNoDescriptorFails)
{
    Event e;
    e.set();
    // Failure is reported even when another entry is signalled.
    EXPECT_EQ(waitAny({WaitItem::of(e), WaitItem{1 << 30, 1}}, 0ms), kWaitFailed);
    // The reason is left in errno, so it is checked next, before another system call can overwrite
    // it.
    EXPECT_EQ(errno, EBADF);
}
