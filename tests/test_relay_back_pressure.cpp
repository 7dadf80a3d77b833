// ctest-labels: threads
// The relay passes a far device's flow control on: when the device at one
// end stops reading, the relay stops reading the other line once a bounded
// amount is in flight, so that line fills and holds its sender, instead of
// the relay taking everything into memory. Two pty pairs through the main
// window, the test playing both far devices.
#include "monitor/monitor_window.h"
#include "serial/comm_link.h"
#include "serial/serial_port.h"
#include "support/qt_printers.h"
#include "support/relay_data.h"
#include "support/relay_fixture.h"
#include "support/wait.h"
#include "widgets/flat_button.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <random>

using namespace testsupport;
using namespace std::chrono_literals;

namespace
{

class RelayBackPressure : public RelayFixture
{
protected:
    // The first device sends `data` as fast as its line takes it while the
    // second reads nothing, until the relay holds: the second port's
    // writer has as much as it may, the first line's buffer is full (the
    // port has stopped reading it), and that is not the monitor's doing:
    // the monitor has everything that was read (a monitor that falls
    // behind holds the line too, for a while).`sent` says how far it got.
    bool sendUntilHeld(const QByteArray &data, qsizetype &sent)
    {
        return waitUntil(
            [&] {
                const qsizetype n = a->writePeerAvailable(QByteArrayView(data).sliced(sent));
                if (n > 0)
                    sent += n;
                return secondPort()->PendingWriteBytes() >= kForwardResume &&
                       a->portInputQueued() >= kLineHeld &&
                       firstPort()->PendingReceiveBlocks() == 0;
            },
            30s);
    }
    // A raw line discipline takes 4 KiB before it refuses more.
    static constexpr qsizetype kLineHeld = 4000;
};

} // namespace

TEST_F(RelayBackPressure, AFarEndThatDoesNotReadHoldsTheSenderAndEverythingArrivesLater)
{
    startWithPorts();
    ASSERT_TRUE(startMonitor(firstMonitor()));
    ASSERT_TRUE(startMonitor(secondMonitor()));
    const QByteArray data = randomBytes(4 << 20, 7);
    qsizetype sent = 0;
    ASSERT_TRUE(sendUntilHeld(data, sent))
        << "sent " << sent << ", in flight " << secondPort()->PendingWriteBytes();
    // Held back: the first device could not hand over its program, and the
    // relay keeps no more than its bound of it.
    EXPECT_LT(sent, qsizetype(1) << 20);
    EXPECT_LE(secondPort()->PeakForwardedBytes(), kForwardLimit);

    // The second device reads again: the rest goes through, all of it
    // unchanged and in order, the bound kept all the way.
    QByteArray got;
    ASSERT_TRUE(waitUntil(
        [&] {
            if (sent < data.size()) {
                const qsizetype n = a->writePeerAvailable(QByteArrayView(data).sliced(sent));
                if (n > 0)
                    sent += n;
            }
            got += b->readPeerAvailable();
            return got.size() >= data.size();
        },
        120s))
        << "sent " << sent << ", received " << got.size();
    EXPECT_TRUE(got == data) << "received " << got.size() << " of " << data.size();
    EXPECT_LE(secondPort()->PeakForwardedBytes(), kForwardLimit);
    EXPECT_GE(secondPort()->PeakForwardedBytes(), kForwardResume);
    // The monitor of that direction showed everything that passed.
    EXPECT_TRUE(
        waitUntil([&] { return firstMonitor()->ReceivedCount() >= monitorLineEnds(data); }, 60s));
    EXPECT_EQ(firstMonitor()->ReceivedCount(), monitorLineEnds(data));
}

namespace
{

// How a relay that holds one line is ended, and which port that closes.
struct HeldEnd {
    const char *name;
    std::function<void(PtyPair &first, PtyPair &second, MonitorWindow *firstMonitor,
                       MonitorWindow *secondMonitor)>
        end;
    bool firstCloses;
};

void PrintTo(const HeldEnd &end, std::ostream *os)
{
    *os << end.name;
}

class RelayHeldEnds : public RelayBackPressure, public ::testing::WithParamInterface<HeldEnd>
{
};

} // namespace

// Whatever ends a relay that holds, it ends at once: no thread stays in
// the wait, the port that goes closes, and the one that stays goes on.
TEST_P(RelayHeldEnds, EndsCleanly)
{
    startWithPorts();
    ASSERT_TRUE(startMonitor(firstMonitor()));
    ASSERT_TRUE(startMonitor(secondMonitor()));
    const QByteArray data = randomBytes(1 << 20, 11);
    qsizetype sent = 0;
    ASSERT_TRUE(sendUntilHeld(data, sent));
    // Taken while the first line is held: once the end lets it go, what it
    // had may be read and shown before the port's close is seen here.
    const int heldShown = firstMonitor()->ReceivedCount();

    GetParam().end(*a, *b, firstMonitor(), secondMonitor());

    SerialPort *closing = GetParam().firstCloses ? firstPort() : secondPort();
    SerialPort *staying = GetParam().firstCloses ? secondPort() : firstPort();
    ASSERT_TRUE(waitUntil([&] { return !closing->IsOpen(); }));
    EXPECT_TRUE(staying->IsOpen());
    MonitorWindow *stayingMonitor = GetParam().firstCloses ? secondMonitor() : firstMonitor();
    const int shown = stayingMonitor->ReceivedCount();
    if (GetParam().firstCloses) {
        // The other direction still carries and shows what comes.
        ASSERT_TRUE(b->writePeer("Z\r"));
        EXPECT_TRUE(waitUntil([&] { return secondMonitor()->ReceivedCount() == shown + 1; }));
    } else {
        // Nothing holds the first line any more: what it had is read (and
        // dropped, with no port to go to), and shown.
        EXPECT_TRUE(waitUntil([&] { return a->portInputQueued() == 0; }));
        EXPECT_TRUE(waitUntil([&] { return firstMonitor()->ReceivedCount() > heldShown; }));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Relay, RelayHeldEnds,
    ::testing::Values(HeldEnd{"TheHeldLineIsLost",
                              [](PtyPair &first, PtyPair &, MonitorWindow *, MonitorWindow *) {
                                  first.closePeer();
                              },
                              true},
                      HeldEnd{"TheLineThatDoesNotReadIsLost",
                              [](PtyPair &, PtyPair &second, MonitorWindow *, MonitorWindow *) {
                                  second.closePeer();
                              },
                              false},
                      HeldEnd{"TheHeldSideIsStopped",
                              [](PtyPair &, PtyPair &, MonitorWindow *firstMonitor,
                                 MonitorWindow *) { firstMonitor->StopButton->click(); },
                              true},
                      HeldEnd{
                          "TheSideThatDoesNotReadIsStopped",
                          [](PtyPair &, PtyPair &, MonitorWindow *, MonitorWindow *secondMonitor) {
                              secondMonitor->StopButton->click();
                          },
                          false}),
    [](const ::testing::TestParamInfo<HeldEnd> &param) { return std::string(param.param.name); });
