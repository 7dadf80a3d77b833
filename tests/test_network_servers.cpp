// ctest-labels: threads
// Network ports against real servers on loopback, each in front of a pty:
// ser2net (telnet with RFC 2217, and raw TCP) and pyserial's RFC 2217
// PortManager as a second, independent server side. The test plays the
// machine at the pty's far side.
#include "devices/termios2_speed.h"
#include "monitor/monitor_window.h"
#include "serial/serial_port.h"
#include "support/main_window_fixture.h"
#include "support/port_probe.h"
#include "support/pty_pair.h"
#include "support/server_process.h"
#include "support/wait.h"
#include "widgets/flat_button.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

using testsupport::PortProbe;
using testsupport::PtyPair;
using testsupport::ServerProcess;
using testsupport::waitForDeliveries;
using testsupport::waitUntil;

namespace
{

// Since 13 is odd, i * 13 runs through all 256 values in each stretch of 256 bytes, and i / 256
// shifts each further stretch by one. Byte 0 is 0, byte 1 is 13, and byte 256 is 3328 + 1, which
// masks to 1. Stretches that are lost, doubled or swapped therefore show up; the pattern repeats
// only after 65536 bytes.
QByteArray allByteValues(qsizetype size)
{
    QByteArray out(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        out[i] = static_cast<char>((i * 13 + i / 256) & 0xFF);
    return out;
}

// Stops at the first block the port refuses, with the earlier ones already handed over. An empty
// array succeeds without a write.
bool queue(SerialPort &port, const QByteArray &bytes)
{
    for (qsizetype off = 0; off < bytes.size(); off += 4096) {
        // WriteCommData is given a 16-bit count, so larger data has to be cut up. 10000 bytes
        // would go as 4096, 4096 and 1808.
        const auto n = static_cast<std::uint16_t>(std::min<qsizetype>(4096, bytes.size() - off));
        if (!port.WriteCommData(bytes.constData() + off, n))
            return false;
    }
    return true;
}

// StartComm, with the error box's detail when it fails.
::testing::AssertionResult started(SerialPort &port)
{
    // A start can fail in two ways, by returning false or by raising PortStartError. Both become a
    // failed assertion with a text; other exceptions pass through to the test.
    try {
        if (port.StartComm())
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "StartComm returned false";
    } catch (const PortStartError &e) {
        return ::testing::AssertionFailure()
               << e.message().toStdString() << ": " << e.detail().toStdString();
    }
}

// Speed and CSTOPB of the pty as the server set them.
struct LineSeen {
    // Stays 0 when the tty cannot be opened, which matches no speed the tests expect.
    unsigned speed = 0;
    bool twoStopBits = false;
};

LineSeen lineAt(const QString &tty)
{
    LineSeen seen;
    // Opened beside the server's own descriptor just to look: O_NOCTTY keeps the pty from becoming
    // this process's controlling terminal, and O_NONBLOCK keeps the open from waiting for a
    // carrier.
    const int fd = ::open(tty.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return seen;
    termios t{};
    if (::tcgetattr(fd, &t) == 0)
        seen.twoStopBits = (t.c_cflag & CSTOPB) != 0;
    kescomm_get_speed(fd, &seen.speed);
    ::close(fd);
    return seen;
}

// Needs a started port and a probe that has received nothing yet, because the probe's whole
// content is compared. A failed ASSERT leaves only this helper; the calling test carries on after
// it.
void expectBothWays(SerialPort &port, PortProbe &probe, PtyPair &pty, const QString &what)
{
    // 1 << 20 is 1048576 bytes, which queue() hands over in 256 writes.
    const QByteArray block = allByteValues(1 << 20);
    ASSERT_TRUE(queue(port, block)) << what.toStdString();
    const QByteArray atPty = pty.readPeer(block.size(), std::chrono::seconds(60));
    EXPECT_EQ(atPty.size(), block.size()) << what.toStdString();
    // Compared inside EXPECT_TRUE so that a mismatch does not print two megabytes; the size check
    // above tells a short read from wrong content.
    EXPECT_TRUE(atPty == block) << what.toStdString();

    ASSERT_TRUE(pty.writePeer(block, std::chrono::seconds(60))) << what.toStdString();
    // Waits for at least the block's size. Surplus bytes end the wait too and are then caught by
    // the exact comparison.
    ASSERT_TRUE(
        waitUntil([&] { return probe.bytes.size() >= block.size(); }, std::chrono::seconds(60)))
        << what.toStdString() << ": " << probe.bytes.size();
    EXPECT_TRUE(probe.bytes == block) << what.toStdString();
    EXPECT_EQ(probe.hangups, 0) << what.toStdString();
}

} // namespace

class NetworkServers : public ::testing::Test
{
protected:
    // A skip here keeps the test body from running, so no test of this fixture needs its own check
    // for ser2net.
    void SetUp() override
    {
        if (!ServerProcess::ser2netAvailable())
            GTEST_SKIP() << "ser2net is not installed (scripts/install-deps.sh installs it)";
    }
};

TEST_F(NetworkServers, Ser2netCarriesAMegabyteEachWayExactly)
{
    // Telnet has to double each 0xFF data byte, while raw TCP passes it as it is. The block holds
    // 4096 of them, so a mix-up of the two modes changes the data.
    for (bool rfc2217 : {true, false}) {
        PtyPair pty;
        auto server = ServerProcess::ser2net({{pty.portName(), rfc2217}});
        SerialPort port;
        PortProbe probe(port);
        port.setNewComport(server->address());
        port.setBaudRate(BaudRateChoice::Baud38400);
        port.setDataBits(DataBitsChoice::Bits8);
        ASSERT_TRUE(started(port));
        expectBothWays(port, probe, pty, server->address());
    }
}

TEST_F(NetworkServers, Ser2netSetsTheSpeedAndStopBitsAtTheLine)
{
    struct Case {
        BaudRateChoice rate;
        StopBitsChoice stop;
        unsigned speed;
        bool twoStopBits;
    };
    const Case cases[] = {
        {BaudRateChoice::Baud19200, StopBitsChoice::Two, 19200, true},
        {BaudRateChoice::Baud9600, StopBitsChoice::One, 9600, false},
        {BaudRateChoice::Baud38400, StopBitsChoice::Two, 38400, true},
    };
    // One pty and one server serve all the cases, so each open finds the line as the case before
    // left it. Speed and stop bits differ between neighbours, which makes a setting that was not
    // applied visible.
    PtyPair pty;
    auto server = ServerProcess::ser2net({{pty.portName(), true}});
    for (const Case &c : cases) {
        SerialPort port;
        port.setNewComport(server->address());
        port.setBaudRate(c.rate);
        port.setDataBits(DataBitsChoice::Bits8);
        port.setStopBits(c.stop);
        ASSERT_TRUE(started(port));
        // The open ends once the server has reported the settings back.
        const LineSeen seen = lineAt(pty.portName());
        EXPECT_EQ(seen.speed, c.speed);
        EXPECT_EQ(seen.twoStopBits, c.twoStopBits) << c.speed;
        // Ends this connection before the next case connects to the same address.
        port.StopComm();
    }
}

TEST_F(NetworkServers, Ser2netKilledIsOneHangupAfterEverythingReceived)
{
    PtyPair pty;
    auto server = ServerProcess::ser2net({{pty.portName(), true}});
    SerialPort port;
    PortProbe probe(port);
    port.setNewComport(server->address());
    ASSERT_TRUE(started(port));
    const QByteArray block = allByteValues(100000);
    ASSERT_TRUE(pty.writePeer(block));
    // Everything must have arrived before the kill; otherwise the final comparison would depend on
    // how much the server still had in hand.
    ASSERT_TRUE(waitUntil([&] { return probe.bytes.size() >= block.size(); }));
    ASSERT_TRUE(queue(port, allByteValues(1 << 20))); // a send under way
    server->kill();
    ASSERT_TRUE(waitUntil([&] { return probe.hangups > 0; }));
    // The wait above ends at the first hangup. Running the remaining deliveries gives a second one
    // the chance to arrive and be counted.
    ASSERT_TRUE(waitForDeliveries(port));
    EXPECT_EQ(probe.hangups, 1);
    EXPECT_TRUE(probe.bytes == block);
}

TEST_F(NetworkServers, PyserialPortManagerCarriesDataAndSettings)
{
    // The fixture has already skipped without ser2net, so this test runs only where both servers
    // are installed.
    if (!ServerProcess::pyserialAvailable())
        GTEST_SKIP() << "python3-serial is not installed";
    PtyPair pty;
    auto server = ServerProcess::pyserial(pty.portName());
    SerialPort port;
    PortProbe probe(port);
    port.setNewComport(server->address());
    port.setBaudRate(BaudRateChoice::Baud19200);
    port.setDataBits(DataBitsChoice::Bits8);
    port.setStopBits(StopBitsChoice::Two);
    ASSERT_TRUE(started(port));
    // Read before any data moves, while the port is still open.
    const LineSeen seen = lineAt(pty.portName());
    EXPECT_EQ(seen.speed, 19200u);
    EXPECT_TRUE(seen.twoStopBits);
    expectBothWays(port, probe, pty, server->address());
}

// The relay as a user sets it up, with both ports on the network: the first
// through RFC 2217, the second raw.
class NetworkRelay : public testsupport::MainWindowFixture
{
};

TEST_F(NetworkRelay, RelaysBothWaysThroughSer2net)
{
    if (!ServerProcess::ser2netAvailable())
        GTEST_SKIP() << "ser2net is not installed";
    PtyPair a, b;
    auto server = ServerProcess::ser2net({{a.portName(), true}, {b.portName(), false}});
    // The settings have to be in place before start() brings up the main window. Lathe gets the
    // RFC 2217 address, Mill the raw one.
    writeSettings("[SERIAL PORTS]\nLathe=" + server->address(0).toLatin1() +
                  "\nMill=" + server->address(1).toLatin1() + "\n[COMSETTINGS]\nBAUDRATE=6\n");
    start();
    auto *first = mainForm()->findChild<MonitorWindow *>(QStringLiteral("Ruduvov1"));
    auto *second = mainForm()->findChild<MonitorWindow *>(QStringLiteral("Ruduvov1_1"));
    first->StartButton->click();
    second->StartButton->click();
    ASSERT_TRUE(mainForm()->findChild<SerialPort *>(QStringLiteral("FirstPort"))->IsOpen());
    ASSERT_TRUE(mainForm()->findChild<SerialPort *>(QStringLiteral("SecondPort"))->IsOpen());

    const QByteArray there = allByteValues(256 * 1024);
    // Same length as the other block but five bytes further into the pattern: it begins with 5 *
    // 13 = 65 instead of 0, so crossed or echoed directions cannot pass.
    const QByteArray back = allByteValues(256 * 1024 + 5).mid(5);
    ASSERT_TRUE(a.writePeer(there));
    ASSERT_TRUE(b.writePeer(back));
    QByteArray atB, atA;
    // Both far sides are drained in the same poll, so neither direction backs up while the other
    // is waited for.
    ASSERT_TRUE(waitUntil(
        [&] {
            atB += b.readPeerAvailable();
            atA += a.readPeerAvailable();
            return atB.size() >= there.size() && atA.size() >= back.size();
        },
        std::chrono::seconds(60)))
        << atB.size() << " " << atA.size();
    EXPECT_TRUE(atB == there);
    EXPECT_TRUE(atA == back);
}
