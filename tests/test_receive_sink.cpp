// ctest-labels: threads
// The receive sink on its own: blocks go to the target known by its id, in
// the order they came, never nested; a closed target is replaced by a new
// one; the count is shown without a repaint per block; a flood is shown
// unwrapped until it pauses. Targets are recorded; one suite feeds the sink
// from a port over the simulated device.
#include "devices/comm_device.h"
#include "doubles/simulated_comm_device.h"
#include "os/clock_grid.h"
#include "serial/serial_port.h"
#include "support/port_probe.h"
#include "support/wait.h"
#include "transfer/receive_sink.h"

#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <vector>

using testsupport::waitForDeliveries;
using testsupport::waitUntil;

namespace
{

// Targets that record what the sink does to them. A target counts every
// byte it is given plus what it held before.
class RecordedTargets : public ReceiveTargets
{
public:
    struct Target {
        bool open = true;
        QByteArray text;
        int held = 0;
        bool receiving = false;
        bool wrapped = true;
    };

    int add(int held = 0)
    {
        targets[++lastId].held = held;
        return lastId;
    }

    bool isOpen(int id) override
    {
        auto it = targets.find(id);
        return it != targets.end() && it->second.open;
    }
    int openNew() override
    {
        const int id = add();
        ++opened;
        if (whileOpening)
            whileOpening();
        return id;
    }
    void setReceiving(int id, bool receiving) override
    {
        if (isOpen(id))
            targets[id].receiving = receiving;
    }
    int append(int id, const char *bytes, qsizetype count) override
    {
        ++depth;
        maxDepth = std::max(maxDepth, depth);
        Target &t = targets.at(id);
        t.text.append(bytes, count);
        if (whileAppending)
            whileAppending();
        --depth;
        return t.held + int(t.text.size());
    }
    void setWrapped(int id, bool wrapped) override
    {
        if (isOpen(id))
            targets[id].wrapped = wrapped;
        wraps.push_back({id, wrapped});
    }

    std::map<int, Target> targets;
    int lastId = 0;
    int opened = 0;
    int depth = 0, maxDepth = 0;
    std::vector<std::pair<int, bool>> wraps;
    // Run inside openNew and append, as a box opened there runs the event
    // loop.
    std::function<void()> whileOpening, whileAppending;
};

class Sink : public ::testing::Test
{
protected:
    Sink()
    {
        sink.onShowCount = [this](int chars) { shown.push_back(chars); };
    }
    RecordedTargets targets;
    ReceiveSink sink{targets};
    std::vector<int> shown;
};

TEST_F(Sink, BlocksGoToTheTargetInOrderAndItsCountIsShown)
{
    // Well inside one period of the showing grid: the three blocks below
    // fall into the same one.
    ASSERT_TRUE(waitUntil([] { return msToNextGridLine(kReceiveShowGridMs) > 100; }));
    const int id = targets.add(100); // an editor already holding 100 characters
    sink.setTargetId(id);
    sink.receive("N10 G00\r", 8);
    sink.receive("\0\x13", 2);
    sink.receive("N20", 3);
    EXPECT_EQ(targets.targets[id].text, QByteArray("N10 G00\r\0\x13N20", 13));
    EXPECT_TRUE(targets.targets[id].receiving);
    EXPECT_EQ(sink.receivedChars(), 113);
    EXPECT_EQ(targets.opened, 0);
    // The first block shows at once; the rest within the repaint interval,
    // not one repaint per block.
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), 108);
    EXPECT_EQ(shown.size(), 1u);
    ASSERT_TRUE(waitUntil([&] { return shown.back() == 113; }));

    // Reset by Stop or Receive: the count starts again, the shown one stays.
    sink.resetCount();
    EXPECT_EQ(sink.receivedChars(), 0);
    EXPECT_EQ(shown.back(), 113);
}

TEST_F(Sink, TheCountIsShownOncePerGridPeriodAndAtOnceForAPeriodsFirstBlock)
{
    // A slow line's reader hands its bytes over at the grid's lines: each
    // such block must show its count in its own turn, with the editor's
    // lines, not at a timer of the sink's own a little later.
    const int id = targets.add();
    sink.setTargetId(id);
    std::vector<int> immediately;
    for (int period = 0; period < 3; ++period) {
        const std::int64_t now = gridPeriod(kReceiveShowGridMs);
        ASSERT_TRUE(waitUntil([&] { return gridPeriod(kReceiveShowGridMs) != now; }));
        const std::size_t before = shown.size();
        sink.receive("N1 G01\r", 7);
        immediately.push_back(int(shown.size() - before));
        const int firstCount = sink.receivedChars();
        EXPECT_EQ(shown.back(), firstCount);
        // A second block of the same period waits for the next grid line.
        sink.receive("N2\r", 3);
        if (gridPeriod(kReceiveShowGridMs) == now + 1) {
            EXPECT_EQ(shown.back(), firstCount);
        }
    }
    EXPECT_EQ(immediately, std::vector<int>({1, 1, 1}));
    ASSERT_TRUE(waitUntil([&] { return shown.back() == sink.receivedChars(); }));
    EXPECT_EQ(sink.receivedChars(), 3 * 10);
}

TEST_F(Sink, APeriodsFirstBlockComingWhileItsTimerIsSetShowsAtOnceAndTheTimerIsDropped)
{
    // Faster data left a timer set for the next period; a slow line's reader
    // then hands its bytes over right at that period's start. They show at
    // once, not a whole period later, and the timer shows nothing again.
    const int id = targets.add();
    sink.setTargetId(id);
    bool tried = false;
    for (int attempt = 0; attempt < 5 && !tried; ++attempt) {
        const std::int64_t period = gridPeriod(kReceiveShowGridMs);
        ASSERT_TRUE(waitUntil([&] { return gridPeriod(kReceiveShowGridMs) != period; }));
        sink.receive("A\r", 2);
        sink.receive("B\r", 2); // the same period: the timer is set
        const std::int64_t next = gridPeriod(kReceiveShowGridMs);
        ASSERT_TRUE(waitUntil([&] { return gridPeriod(kReceiveShowGridMs) != next; }));
        // The hand-over comes a moment after the line, as a reader's does
        // (its wake-up, its read); events run meanwhile. Only an attempt
        // that is still that close to the line says anything.
        const auto pastLine = [] {
            return kReceiveShowGridMs - msToNextGridLine(kReceiveShowGridMs);
        };
        ASSERT_TRUE(waitUntil([&] { return pastLine() >= 2; }));
        if (pastLine() > 3)
            continue;
        tried = true;
        const std::size_t before = shown.size();
        sink.receive("C\r", 2);
        EXPECT_EQ(shown.size(), before + 1);
        EXPECT_EQ(shown.back(), sink.receivedChars());
        const std::int64_t after = gridPeriod(kReceiveShowGridMs);
        ASSERT_TRUE(waitUntil([&] { return gridPeriod(kReceiveShowGridMs) != after; }));
        EXPECT_EQ(shown.size(), before + 1) << "the dropped timer showed again";
    }
    EXPECT_TRUE(tried) << "no attempt came right at a grid line";
}

TEST_F(Sink, ATargetThatIsNotOpenIsReplacedByANewOne)
{
    struct Case {
        const char *name;
        int target; // 0: the open one, -1: none chosen, 1: one closed meanwhile
        bool opensNew;
    };
    const Case cases[] = {
        {"open target", 0, false}, {"none chosen", -1, true}, {"closed", 1, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        targets = RecordedTargets();
        const int open = targets.add();
        const int closed = targets.add();
        targets.targets[closed].open = false;
        sink.setTargetId(c.target == 0 ? open : c.target == 1 ? closed : -1);
        sink.receive("A\r", 2);
        sink.receive("B\r", 2);
        EXPECT_EQ(targets.opened, c.opensNew ? 1 : 0);
        const int got = c.opensNew ? targets.lastId : open;
        EXPECT_EQ(sink.targetId(), got);
        EXPECT_EQ(targets.targets[got].text, "A\rB\r");
        EXPECT_TRUE(targets.targets[got].receiving);
        EXPECT_TRUE(targets.targets[closed].text.isEmpty());
    }
}

TEST_F(Sink, ShowIdleTouchesOnlyAnOpenTarget)
{
    const int id = targets.add();
    sink.showIdle(); // none chosen yet
    sink.setTargetId(id);
    sink.receive("X", 1);
    ASSERT_TRUE(targets.targets[id].receiving);
    sink.showIdle();
    EXPECT_FALSE(targets.targets[id].receiving);
    // Its next block shows it receiving again.
    sink.receive("Y", 1);
    EXPECT_TRUE(targets.targets[id].receiving);
}

TEST_F(Sink, BlocksThatComeWhileOneIsHandledWaitTheirTurn)
{
    // Whatever the event loop delivers inside a box (here: while the new
    // target opens, and while a block is appended) is handled after the
    // block in hand, in order, and opens no further target.
    int nested = 0;
    targets.whileOpening = [&] {
        sink.receive("2", 1);
        sink.receive("3", 1);
    };
    targets.whileAppending = [&] {
        if (nested++ == 0)
            sink.receive("4", 1);
    };
    sink.receive("1", 1);
    sink.receive("5", 1);
    EXPECT_EQ(targets.opened, 1);
    EXPECT_EQ(targets.targets[sink.targetId()].text, "12345");
    EXPECT_EQ(targets.maxDepth, 1);
}

TEST_F(Sink, AFloodIsShownUnwrappedUntilItPauses)
{
    const int id = targets.add();
    sink.setTargetId(id);
    // Far faster than any serial line: unwrapped at once.
    const QByteArray block(1024, 'x');
    for (int i = 0; i < 16; ++i)
        sink.receive(block.constData(), block.size());
    ASSERT_FALSE(targets.targets[id].wrapped);

    // Data that keep coming (a block every 10 ms for over a second, longer
    // than the quiet time) keep it unwrapped...
    int fed = 0;
    QTimer feed;
    feed.setInterval(10);
    QObject::connect(&feed, &QTimer::timeout, [&] {
        sink.receive("N1\r", 3);
        ++fed;
    });
    feed.start();
    bool wrappedWhileFed = false;
    ASSERT_TRUE(waitUntil([&] {
        wrappedWhileFed |= targets.targets[id].wrapped;
        return fed >= 150;
    }));
    feed.stop();
    EXPECT_FALSE(wrappedWhileFed);
    // ...and a pause wraps it again.
    ASSERT_TRUE(waitUntil([&] { return targets.targets[id].wrapped; }));

    // Stop wraps at once. (The rate is measured from the last look, a
    // burst's worth of bytes ago, so it takes two bursts to tell again.)
    for (int i = 0; i < 32; ++i)
        sink.receive(block.constData(), block.size());
    ASSERT_FALSE(targets.targets[id].wrapped);
    sink.rewrap();
    EXPECT_TRUE(targets.targets[id].wrapped);
}

// The sink fed by a port, as the main window wires it.
TEST(SinkOnAPort, TakesEveryByteInOrderAlsoWhileABoxRunsTheEventLoop)
{
    auto sim = std::make_shared<SimulatedCommDevice>();
    CommDeviceRegistration registration(QStringLiteral("SIM-RECEIVE"),
                                        SimulatedCommDevice::factoryFor(sim));
    SerialPort port;
    port.setNewComport(QStringLiteral("SIM-RECEIVE"));
    RecordedTargets targets;
    ReceiveSink sink(targets);
    sink.pendingBlocks = [&] { return port.PendingReceiveBlocks(); };
    port.OnReceiveData = [&](const void *Buffer, std::uint16_t BufferLength) {
        sink.receive(static_cast<const char *>(Buffer), BufferLength);
    };
    // The new target's creation shows a box: the port delivers meanwhile.
    targets.whileOpening = [&] { EXPECT_TRUE(waitForDeliveries(port)); };
    ASSERT_TRUE(port.StartComm());

    QByteArray stream;
    for (int i = 0; i < 200; ++i)
        stream += "N" + QByteArray::number(i) + "\r";
    stream += QByteArray("\0\xff", 2);
    sim->injectBytes(stream);
    ASSERT_TRUE(waitUntil([&] {
        return targets.lastId > 0 && targets.targets[targets.lastId].text.size() == stream.size();
    }));
    EXPECT_EQ(targets.opened, 1);
    EXPECT_TRUE(targets.targets[sink.targetId()].text == stream);
    EXPECT_EQ(sink.receivedChars(), stream.size());
    port.StopComm();
}

} // namespace
