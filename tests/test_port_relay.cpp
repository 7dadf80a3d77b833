// ctest-labels: threads
// The relay between two ports on its own, against two simulated devices:
// what arrives on one side is written to the other side's line and handed
// to its own side's watcher; a lost line closes only its side.
#include "devices/comm_device.h"
#include "doubles/simulated_comm_device.h"
#include "os/app_error.h"
#include "serial/serial_port.h"
#include "support/port_probe.h"
#include "support/wait.h"
#include "transfer/port_relay.h"

#include <cerrno>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

using testsupport::waitForDeliveries;
using testsupport::waitUntil;

namespace
{

// One side as a test sees it: its far device, its port and what its
// watcher was told.
struct SimSide {
    explicit SimSide(const QString &deviceName)
        : registration(deviceName, SimulatedCommDevice::factoryFor(sim)), name(deviceName)
    {
    }
    std::shared_ptr<SimulatedCommDevice> sim = std::make_shared<SimulatedCommDevice>();
    CommDeviceRegistration registration;
    QString name;
    SerialPort port;
    QByteArray shown;
    int stopped = 0;
};

class PortRelaySides : public ::testing::Test
{
protected:
    PortRelaySides()
    {
        for (auto side : {PortRelay::First, PortRelay::Second}) {
            SimSide &s = this->side(side);
            relay.setWatcher(
                side, {[&s](const QByteArray &block) { s.shown += block; }, [&s] { ++s.stopped; }});
        }
        relay.setErrorReport([this] { ++errors; });
    }

    SimSide &side(PortRelay::Side s) { return s == PortRelay::First ? a : b; }

    // Starts a side the way its owner does: the port gets its device's name.
    bool start(PortRelay::Side s)
    {
        SimSide &one = side(s);
        return relay.start(s, [&one](SerialPort &port) {
            port.setNewComport(one.name);
            port.setBaudRate(BaudRateChoice::Baud256000);
        });
    }

    SimSide a{QStringLiteral("SIM-RELAY-A")};
    SimSide b{QStringLiteral("SIM-RELAY-B")};
    PortRelay relay{&a.port, &b.port};
    int errors = 0;
};

QByteArray everyByteValue(int rounds)
{
    QByteArray bytes;
    for (int r = 0; r < rounds; ++r)
        for (int v = 0; v < 256; ++v)
            bytes += char(v);
    return bytes;
}

TEST_F(PortRelaySides, EachSideIsForwardedToTheOtherLineAndShownOnItsOwnSide)
{
    ASSERT_TRUE(start(PortRelay::First));
    ASSERT_TRUE(start(PortRelay::Second));
    // Every byte value, flow-control characters and NUL among them, both
    // ways at once.
    const QByteArray toB = everyByteValue(4);
    const QByteArray toA = "N10 G01 X1\r\n" + everyByteValue(1) + QByteArray("\0\x13\x11", 3);
    a.sim->injectBytes(toB);
    b.sim->injectBytes(toA);
    ASSERT_TRUE(waitUntil([&] {
        return b.sim->writtenSize() >= size_t(toB.size()) &&
               a.sim->writtenSize() >= size_t(toA.size());
    }));
    EXPECT_TRUE(b.sim->written() == toB);
    EXPECT_TRUE(a.sim->written() == toA);
    ASSERT_TRUE(
        waitUntil([&] { return a.shown.size() == toB.size() && b.shown.size() == toA.size(); }));
    EXPECT_TRUE(a.shown == toB);
    EXPECT_TRUE(b.shown == toA);
    EXPECT_EQ(errors, 0);
}

TEST_F(PortRelaySides, WithTheOtherSideClosedABlockIsShownAndDropped)
{
    ASSERT_TRUE(start(PortRelay::First));
    a.sim->injectBytes("G1\r");
    ASSERT_TRUE(waitUntil([&] { return a.shown == "G1\r"; }));
    EXPECT_FALSE(b.port.IsOpen());
    // Opened later, the other side gets only what comes after.
    ASSERT_TRUE(start(PortRelay::Second));
    a.sim->injectBytes("M2\r");
    // Forwarded by the reader as it came, shown by the main thread after.
    ASSERT_TRUE(waitUntil([&] { return b.sim->written() == "M2\r" && a.shown == "G1\rM2\r"; }));
    EXPECT_EQ(b.sim->written(), "M2\r");
    EXPECT_EQ(errors, 0);
}

TEST_F(PortRelaySides, AReadThatFailsAsksTwiceAndItsWatcherHearsOnce)
{
    ASSERT_TRUE(start(PortRelay::First));
    a.sim->failReads(CommStatus::Failed, EPROTO);
    a.sim->injectBytes("G1\r");
    ASSERT_TRUE(waitUntil([&] { return !a.port.IsOpen(); }));
    ASSERT_TRUE(waitForDeliveries(a.port));
    EXPECT_EQ(a.stopped, 1);
    EXPECT_EQ(a.port.LossReason(), QStringLiteral("Protocol error"));
}

TEST_F(PortRelaySides, ALostLineClosesOnlyItsSideAndTellsItsWatcherOnce)
{
    ASSERT_TRUE(start(PortRelay::First));
    ASSERT_TRUE(start(PortRelay::Second));
    a.sim->remove();
    ASSERT_TRUE(waitUntil([&] { return !a.port.IsOpen(); }));
    ASSERT_TRUE(waitForDeliveries(a.port));
    EXPECT_EQ(a.stopped, 1);
    EXPECT_EQ(b.stopped, 0);
    EXPECT_TRUE(b.port.IsOpen());
    // The other direction still shows what arrives, and sends it nowhere.
    b.sim->injectBytes("Z\r");
    ASSERT_TRUE(waitUntil([&] { return b.shown == "Z\r"; }));

    // A request of some other object changes nothing.
    QObject stranger;
    relay.hangup(&stranger);
    relay.hangup(nullptr);
    EXPECT_TRUE(b.port.IsOpen());
    EXPECT_EQ(b.stopped, 0);

    // The device back, a start opens the side again.
    a.sim = std::make_shared<SimulatedCommDevice>();
    CommDeviceRegistration again(QStringLiteral("SIM-RELAY-A2"),
                                 SimulatedCommDevice::factoryFor(a.sim));
    a.name = QStringLiteral("SIM-RELAY-A2");
    ASSERT_TRUE(start(PortRelay::First));
    b.sim->injectBytes("Y\r");
    ASSERT_TRUE(waitUntil([&] { return a.sim->written() == "Y\r"; }));
}

TEST_F(PortRelaySides, StartRestartsWithTheNewSettingsAndAFailedOneLeavesThePortClosed)
{
    ASSERT_TRUE(start(PortRelay::First));
    relay.start(PortRelay::First, [&](SerialPort &port) {
        port.setNewComport(a.name);
        port.setBaudRate(BaudRateChoice::Baud9600);
    });
    EXPECT_TRUE(a.port.IsOpen());
    EXPECT_EQ(a.port.BaudRate(), BaudRateChoice::Baud9600);

    struct Case {
        const char *name;
        std::function<void(SerialPort &)> configure;
    };
    const Case cases[] = {
        {"the settings cannot be read",
         [](SerialPort &) { throw AppError(QStringLiteral("List index out of bounds (-1)")); }},
        {"no such device", [](SerialPort &port) { port.setNewComport("SIM-RELAY-NONE"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(start(PortRelay::First));
        EXPECT_THROW(relay.start(PortRelay::First, c.configure), AppError);
        EXPECT_FALSE(a.port.IsOpen());
    }
    // Stop closes; stopping a closed side does nothing.
    ASSERT_TRUE(start(PortRelay::Second));
    relay.stop(PortRelay::Second);
    relay.stop(PortRelay::Second);
    EXPECT_FALSE(b.port.IsOpen());
}

TEST_F(PortRelaySides, AWatcherThatRaisesIsReportedAndTheRelayGoesOn)
{
    relay.setWatcher(PortRelay::First, {[&](const QByteArray &block) {
                                            a.shown += block;
                                            if (block == "!")
                                                throw std::runtime_error("log file full");
                                        },
                                        {}});
    ASSERT_TRUE(start(PortRelay::First));
    ASSERT_TRUE(start(PortRelay::Second));
    a.sim->injectBytes("A!B");
    ASSERT_TRUE(waitUntil([&] { return b.sim->written() == "A!B" && a.shown == "A!B"; }));
    EXPECT_EQ(errors, 1);
}

TEST_F(PortRelaySides, ARunWatcherGetsTheReadsWholeAndEveryByteIsForwarded)
{
    QByteArray shown;
    int calls = 0;
    PortRelay::Watcher watcher;
    watcher.receivedBytes = [&](const std::uint8_t *bytes, std::size_t count) {
        shown.append(reinterpret_cast<const char *>(bytes), qsizetype(count));
        ++calls;
    };
    relay.setWatcher(PortRelay::First, watcher);
    ASSERT_TRUE(start(PortRelay::First));
    ASSERT_TRUE(start(PortRelay::Second));
    QByteArray sent;
    for (int i = 0; i < 3000; ++i)
        sent.append(char(i * 7));
    a.sim->injectBytes(sent);
    ASSERT_TRUE(waitUntil([&] { return shown.size() >= sent.size(); }));
    EXPECT_EQ(shown, sent);
    EXPECT_LT(calls, sent.size());
    ASSERT_TRUE(waitUntil([&] { return b.sim->written() == sent; }));
}

TEST_F(PortRelaySides, ForwardingGoesOnWhileTheMainThreadIsBusy)
{
    ASSERT_TRUE(start(PortRelay::First));
    ASSERT_TRUE(start(PortRelay::Second));
    // This thread runs no events until both lines have everything: the
    // readers forward on their own, a window that is slow to show what came
    // holds nothing back.
    a.sim->injectBytes("N10 G01 X5\r\n");
    b.sim->injectBytes(QByteArray("\x13\x00\xff", 3));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((b.sim->written() != "N10 G01 X5\r\n" ||
            a.sim->written() != QByteArray("\x13\x00\xff", 3)) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(b.sim->written(), "N10 G01 X5\r\n");
    EXPECT_EQ(a.sim->written(), QByteArray("\x13\x00\xff", 3));
    EXPECT_TRUE(a.shown.isEmpty());
    // And each side shows what it received once the events run.
    ASSERT_TRUE(waitUntil(
        [&] { return a.shown == "N10 G01 X5\r\n" && b.shown == QByteArray("\x13\x00\xff", 3); }));
    // Nothing was written twice.
    EXPECT_EQ(b.sim->written(), "N10 G01 X5\r\n");
}

TEST_F(PortRelaySides, ALineThatTakesLittleAtATimeStillGetsEverythingInOrder)
{
    // The reader of one side writes to the other line itself while that
    // line's writer is idle; what the line does not take at once is left to
    // the writer, and everything read after it queues behind it. A line
    // taking three bytes per write, and one that holds its output for a
    // while, must both end up with every byte in order.
    b.sim->setWriteLimit(3);
    ASSERT_TRUE(start(PortRelay::First));
    ASSERT_TRUE(start(PortRelay::Second));
    QByteArray sent;
    for (int i = 0; i < 400; ++i) {
        const QByteArray piece = QByteArray::number(i) + (i % 7 == 0 ? "\r\n" : ",");
        a.sim->injectBytes(piece);
        sent += piece;
        if (i == 100)
            b.sim->setOutputHeld(true);
        if (i == 200)
            b.sim->setOutputHeld(false);
        if (i % 50 == 0) {
            ASSERT_TRUE(waitUntil([&] { return a.shown.size() >= sent.size(); }));
        }
    }
    ASSERT_TRUE(waitUntil([&] { return b.sim->writtenSize() >= std::size_t(sent.size()); }));
    EXPECT_EQ(b.sim->written(), sent);
    ASSERT_TRUE(waitUntil([&] { return a.shown.size() >= sent.size(); }));
    EXPECT_EQ(a.shown, sent);
    ASSERT_TRUE(waitUntil([&] { return b.port.PendingWriteBytes() == 0; }));
}

TEST_F(PortRelaySides, PortsGoneBeforeTheRelayAreNotUsed)
{
    auto first = std::make_unique<SerialPort>();
    auto second = std::make_unique<SerialPort>();
    PortRelay own(first.get(), second.get());
    QByteArray shown;
    own.setWatcher(PortRelay::First, {[&](const QByteArray &block) { shown += block; }, {}});
    second.reset();
    own.received(PortRelay::First, "X", 1);
    own.received(PortRelay::First, "", 0); // an empty block is no block
    EXPECT_EQ(shown, "X");
    first.reset();
    EXPECT_FALSE(own.start(PortRelay::First, {}));
    own.stop(PortRelay::First);
    EXPECT_EQ(own.port(PortRelay::First), nullptr);
}

} // namespace
