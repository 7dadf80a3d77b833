// The reader's pacing, decided on moments handed in: when it pauses, rests
// and wakes the main thread, for each kind of line, without a clock.
#include "os/clock_grid.h"
#include "serial/read_pacing.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace
{

using Next = ReadPacing::Next;

// A moment on a line of both the receive grid (140 ms) and the monitor's
// (100 ms), so the cases read their waits off the grid directly.
const ReadPacing::Time kBase{std::chrono::milliseconds(700LL * 1000 * 1000)};
// kBase is a whole multiple of 700 ms, so if both grids divide 700 they also have a line exactly
// at kBase.
static_assert(700 % kReceiveShowGridMs == 0 && 700 % kMonitorShowGridMs == 0);

// One call on the pacing with the answer it must give. Only the fields of its own kind are read,
// so the others keep their defaults.
struct Step {
    enum What { Drain, Post } what;
    // Counted from kBase, not from the step before.
    int atMs;
    // Drain: the bytes taken, the flags handed in, the decision.
    std::size_t bytes = 0;
    bool modemWatched = false;
    bool writing = false;
    Next next = Next::ReadOn;
    int waitMs = 0;
    // Post: whether it wakes now; when the held wake-up is due (-1: none).
    bool wakesNow = false;
    int dueMs = -1;
};

// The wait may be left out for ReadOn, where the table test does not compare it.
Step drain(int at, std::size_t bytes, Next next, int wait = 0)
{
    Step s{Step::Drain, at};
    s.bytes = bytes;
    s.next = next;
    s.waitMs = wait;
    return s;
}
// The same drain with the modem flag set, which is what turns the first small drain on a plain
// line from Rest into ReadOn.
Step drainWatchingModem(int at, std::size_t bytes, Next next, int wait = 0)
{
    Step s = drain(at, bytes, next, wait);
    s.modemWatched = true;
    return s;
}
Step drainWriting(int at, std::size_t bytes, Next next, int wait = 0)
{
    Step s = drain(at, bytes, next, wait);
    s.writing = true;
    return s;
}
// Leaving out `due` expects -1, meaning that no wake-up stays held once this post has woken the
// main thread.
Step post(int at, bool wakesNow, int due = -1)
{
    Step s{Step::Post, at};
    s.wakesNow = wakesNow;
    s.dueMs = due;
    return s;
}

// The steps of a case run in order on one ReadPacing, so each answer also depends on the steps
// before it.
struct Case {
    std::string name;
    ReadPacing::Line line;
    std::vector<Step> steps;
};

// Waits in the table come from these lines. On kPlain wakes are 25 ms apart, a pause is 5 ms and a
// rest ends on the 140 ms grid. On kRelayPort a held wake is due 5 ms before a 100 ms line and a
// pause is 3 ms.
constexpr ReadPacing::Line kPlain{};
constexpr ReadPacing::Line kRelayPort{true, true, false};
constexpr ReadPacing::Line kSoftFlow{false, false, true};
// A DNC server's port: handshaking, a short fixed rest.
constexpr ReadPacing::Line kAnswered{false, false, true, std::chrono::milliseconds(40)};

// Worked rows: a watched post at 30 is due in 65, at 95, but one at 97 has missed that moment and
// waits 98, until 195. A drain at 140 is on a grid line itself and rests the full 140, until 280.
// With the fixed rest of 40, a drain at 45 waits 35, until 80.
const Case kCases[] = {
    {"FirstBytesWakeAtOnceLaterOnesWaitForTheSpacing",
     kPlain,
     {post(0, true), post(10, false, 15), post(20, false, 5), post(25, true), post(60, true)}},
    {"WatchedWakeIsDueJustBeforeTheMonitorGridLine",
     kRelayPort,
     {post(0, true), post(30, false, 65), post(40, false, 55), post(100, true)}},
    {"WatchedWakeHeldInsideTheLeadGoesToTheLineAfter",
     kRelayPort,
     {post(0, true), post(97, false, 98)}},
    {"WatchedPortWakesAtOnceAfterAQuietSpell",
     kRelayPort,
     {post(0, true), post(250, true), post(251, false, 44)}},
    {"SlowLineNobodyWatchesRestsUntilTheReceiveGridLine",
     kPlain,
     {drain(30, 16, Next::Rest, 110), drain(140, 16, Next::Rest, 140)}},
    {"RelayedLineNeverRestsAndGathersLessWhenPiecesComeClose",
     kRelayPort,
     {drain(0, 16, Next::ReadOn), drain(2, 16, Next::Pause, 3), drain(5, 16, Next::Pause, 3)}},
    {"PiecesFurtherApartThanTwoPausesAreReadAsTheyCome",
     kRelayPort,
     {drain(0, 16, Next::ReadOn), drain(7, 16, Next::ReadOn), drain(24, 16, Next::ReadOn)}},
    {"AWatchedModemKeepsTheReaderFromResting",
     kPlain,
     {drainWatchingModem(0, 16, Next::ReadOn), drainWatchingModem(4, 16, Next::Pause, 5)}},
    {"ABigDrainReadsOn",
     kPlain,
     {drainWatchingModem(0, 16, Next::ReadOn), drainWatchingModem(2, 600, Next::ReadOn),
      drain(50, ReadPacing::kRestBelow + 1, Next::ReadOn)}},
    {"WhatOnePauseBroughtMarksTheLineFastUntilTheRateIsJudgedAgain",
     kPlain,
     {drainWatchingModem(0, 16, Next::ReadOn), drainWatchingModem(2, 16, Next::Pause, 5),
      drainWatchingModem(7, 600, Next::ReadOn), drainWatchingModem(9, 16, Next::ReadOn),
      drainWatchingModem(30, 16, Next::ReadOn), drainWatchingModem(32, 16, Next::Pause, 5)}},
    {"APeriodOverHalfTheBufferStopsRestsUntilAQuietPeriod",
     kPlain,
     {drain(0, 16, Next::Rest, 140), drain(140, 2100, Next::ReadOn), drain(160, 16, Next::ReadOn),
      drain(162, 16, Next::Pause, 5), drain(290, 16, Next::Rest, 130)}},
    {"SoftFlowRestsOnlyUntilTheWriterBeginsAndNeverPauses",
     kSoftFlow,
     {drain(30, 16, Next::Rest, 110), drainWriting(140, 16, Next::ReadOn),
      drainWriting(141, 16, Next::ReadOn)}},
    {"AFixedRestEndsOnAGridOfItsLengthAndStillEndsWhenTheWriterBegins",
     kAnswered,
     {drain(30, 16, Next::Rest, 10), drain(45, 16, Next::Rest, 35), drain(80, 16, Next::Rest, 40),
      drainWriting(110, 16, Next::ReadOn), drain(150, 16, Next::Rest, 10)}},
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

class ReadPacingTable : public testing::TestWithParam<Case>
{
};

TEST_P(ReadPacingTable, DecidesAsTheLineRequires)
{
    const Case &c = GetParam();
    ReadPacing pacing(c.line);
    // One object goes through all the steps; a fresh one for each step would lose the spacing and
    // the rate that later steps rely on.
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step &s = c.steps[i];
        const auto now = kBase + std::chrono::milliseconds(s.atMs);
        SCOPED_TRACE("step " + std::to_string(i) + " at " + std::to_string(s.atMs) + " ms");
        if (s.what == Step::Drain) {
            // The time is passed in, so results do not depend on how fast the test runs.
            const ReadPacing::AfterDrain got =
                pacing.afterDrain(now, s.bytes, s.modemWatched, s.writing);
            EXPECT_EQ(got.next, s.next);
            if (s.next != Next::ReadOn) {
                EXPECT_EQ(got.wait.count(), s.waitMs);
            }
            // After a pause or a rest the next read goes ahead without polling first; after ReadOn
            // it does not.
            EXPECT_EQ(pacing.readsWithoutPoll(), s.next != Next::ReadOn);
        } else {
            EXPECT_EQ(pacing.postWakesNow(now), s.wakesNow);
            // Asked after postWakesNow(), because it is that post which may leave a wake-up held;
            // the answer is the time left from the same moment.
            EXPECT_EQ(pacing.wakeDue(now).count(), s.dueMs);
        }
    }
}

// GoogleTest accepts only letters, digits and underscores here and needs unique names, so the case
// names are written without blanks.
std::string caseName(const testing::TestParamInfo<Case> &param)
{
    return param.param.name;
}

INSTANTIATE_TEST_SUITE_P(Lines, ReadPacingTable, testing::ValuesIn(kCases), caseName);

TEST(ReadPacing, AHeldWakeMadeByTheReaderRestartsTheSpacing)
{
    ReadPacing pacing(kPlain);
    ASSERT_TRUE(pacing.postWakesNow(kBase));
    ASSERT_FALSE(pacing.postWakesNow(kBase + std::chrono::milliseconds(10)));
    // The held wake was due at 25, so at 40 it is overdue and reads 0; a negative remainder could
    // be mistaken for -1, which means none held.
    EXPECT_EQ(pacing.wakeDue(kBase + std::chrono::milliseconds(40)).count(), 0);
    // woke() reports that the reader made the held wake itself, which clears it and starts the
    // spacing again from 40.
    pacing.woke(kBase + std::chrono::milliseconds(40));
    EXPECT_FALSE(pacing.wakeHeld());
    EXPECT_EQ(pacing.wakeDue(kBase + std::chrono::milliseconds(40)).count(), -1);
    EXPECT_FALSE(pacing.postWakesNow(kBase + std::chrono::milliseconds(50)));
    // 40 plus the spacing of 25 is 65, so 15 ms remain at 50. Counted from the first wake at 0,
    // this post would have woken at once.
    EXPECT_EQ(pacing.wakeDue(kBase + std::chrono::milliseconds(50)).count(), 15);
}

TEST(ReadPacing, ARestChangedWhileTheLineIsOpenCountsFromTheNextDrain)
{
    // A DNC server rests short while a request may still come and until
    // the receive grid's line once the program is past the request's head.
    ReadPacing pacing(kAnswered);
    // The 40 ms rest ends on a multiple of 40, so from 30 there are 10 ms left.
    EXPECT_EQ(
        pacing.afterDrain(kBase + std::chrono::milliseconds(30), 16, false, false).wait.count(),
        10);
    // A rest of zero does not mean no rest: it selects the receive grid, so the drain at 45 waits
    // 95, until 140.
    pacing.setRest(std::chrono::milliseconds(0));
    EXPECT_EQ(
        pacing.afterDrain(kBase + std::chrono::milliseconds(45), 16, false, false).wait.count(),
        95);
    // Back on the short rest, the drain at 150 ends at 160; on the receive grid it would have
    // waited until 280.
    pacing.setRest(std::chrono::milliseconds(40));
    EXPECT_EQ(
        pacing.afterDrain(kBase + std::chrono::milliseconds(150), 16, false, false).wait.count(),
        10);
}

TEST(ReadPacing, ARefusedRestReadsOnAndCountsAsNoRest)
{
    ReadPacing pacing(kSoftFlow);
    ASSERT_EQ(pacing.afterDrain(kBase, 16, false, false).next, Next::Rest);
    EXPECT_TRUE(pacing.rested());
    // Takes back the rest just offered: the reader has to poll again before it reads, and rested()
    // must not report a rest that never took place.
    pacing.restRefused();
    EXPECT_FALSE(pacing.readsWithoutPoll());
    EXPECT_FALSE(pacing.rested());
    // The line is as slow as before: the next drain is offered a rest again.
    EXPECT_EQ(pacing.afterDrain(kBase + std::chrono::milliseconds(140), 16, false, false).next,
              Next::Rest);
}

} // namespace
