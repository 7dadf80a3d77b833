// ctest-labels: threads
// Network ports against a fake server that does on demand what real ones
// will not: refusing the COM-PORT-OPTION, silence, garbage, reports of
// line errors and modem lines, closing and resetting mid-transfer.
#include "devices/network_comm_device.h"
#include "serial/serial_port.h"
#include "support/fake_port_server.h"
#include "support/port_probe.h"
#include "support/wait.h"

#include <QElapsedTimer>
#include <QTimer>
#include <gtest/gtest.h>
#include <random>

using testsupport::FakePortServer;
using testsupport::PortProbe;
using testsupport::waitForDeliveries;
using testsupport::waitUntil;

namespace
{

// Since 7 is odd, each full run of 256 bytes holds every value exactly once. Adding i / 256 shifts
// each run by one: byte 0 is 0, byte 1 is 7, and byte 256 is 1 instead of 0 again. A lost or
// repeated run of 256 bytes therefore shows up in a comparison.
QByteArray allByteValues(qsizetype size)
{
    QByteArray out(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        out[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    return out;
}

void configure(SerialPort &port, const QString &name)
{
    port.setNewComport(name);
    port.setBaudRate(BaudRateChoice::Baud19200);
    port.setDataBits(DataBitsChoice::Bits8);
    port.setParity(ParityChoice::None);
    port.setStopBits(StopBitsChoice::Two);
}

// Hands a large block to the port in pieces, because a length is passed as a 16-bit number and a
// megabyte would not fit. For 1048576 bytes that makes 1048 pieces of 1000 and a last one of 576.
// On a refused piece it returns false, and the pieces before it stay queued.
bool queue(SerialPort &port, const QByteArray &bytes)
{
    for (qsizetype off = 0; off < bytes.size(); off += 1000) {
        const auto n = static_cast<std::uint16_t>(std::min<qsizetype>(1000, bytes.size() - off));
        if (!port.WriteCommData(bytes.constData() + off, n))
            return false;
    }
    return true;
}

// Turns the outcome of one Start into a single text that can be compared: message and detail
// joined by " | ", or "opened" if nothing was thrown. The port is local, so it is gone again when
// the text is returned.
QString openError(const QString &name)
{
    SerialPort port;
    configure(port, name);
    try {
        port.StartComm();
    } catch (const PortStartError &e) {
        return e.message() + " | " + e.detail();
    }
    return QStringLiteral("opened");
}

} // namespace

TEST(NetworkPort, EveryByteValuePassesBothWays)
{
    // The same block goes through the telnet coding and through plain TCP, where 0xFF must pass
    // without doubling.
    for (auto mode : {FakePortServer::Mode::Agree, FakePortServer::Mode::Raw}) {
        FakePortServer server(mode);
        SerialPort port;
        PortProbe probe(port);
        configure(port, server.address());
        ASSERT_TRUE(port.StartComm());
        ASSERT_TRUE(server.waitConnected());

        // A megabyte with every value, and a stretch of nothing but 0xFF,
        // which doubles on the telnet wire.
        QByteArray block = allByteValues(1 << 20);
        // The replacement is as long as the part it replaces, so the block stays at 1 << 20 bytes.
        block.replace(4000, 5000, QByteArray(5000, '\xff'));
        ASSERT_TRUE(queue(port, block));
        ASSERT_TRUE(server.waitData(block.size(), std::chrono::seconds(30)));
        // The comparison is made inside EXPECT_TRUE so that a failure does not print two megabyte
        // blocks.
        EXPECT_TRUE(server.data() == block) << server.address().toStdString();

        ASSERT_TRUE(server.sendData(block));
        ASSERT_TRUE(waitUntil([&] { return probe.bytes.size() >= block.size(); },
                              std::chrono::seconds(30)));
        EXPECT_TRUE(probe.bytes == block) << server.address().toStdString();
        EXPECT_EQ(probe.hangups, 0);
    }
}

TEST(NetworkPort, OpeningFailsWithTheReason)
{
    FakePortServer refusing(FakePortServer::Mode::RefuseComPort);
    FakePortServer silent(FakePortServer::Mode::Silent);
    const QString refused =
        QStringLiteral("rfc2217://127.0.0.1:") + QString::number(testsupport::unusedLocalPort());
    struct Case {
        QString name;
        QString expected;
    };
    // The last two never reach a server: names under .invalid are reserved and do not resolve, and
    // the bracket of the IPv6 address is not closed.
    const Case cases[] = {
        {refused, "Error opening com port | Connection refused"},
        {"tcp://127.0.0.1:" + QString::number(testsupport::unusedLocalPort()),
         "Error opening com port | Connection refused"},
        {refusing.address(),
         "Error opening com port | The server refused COM-PORT-OPTION (RFC 2217)"},
        {"rfc2217://no-such-box.invalid:2000",
         "Error opening com port | no-such-box.invalid: Name or service not known"},
        {"rfc2217://[::1:2000", "Error opening com port | Missing ']' in rfc2217://[::1:2000"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(openError(c.name), c.expected) << c.name.toStdString();
}

TEST(NetworkPort, SilentServerTimesOutWhileTheWindowKeepsRunning)
{
    FakePortServer silent(FakePortServer::Mode::Silent);
    // A timer stands for the window's painting: it must keep firing while
    // the port waits for the server.
    int ticks = 0;
    // The ticks can only arrive if StartComm lets events run while it waits, as this thread does
    // nothing else in the meantime.
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(50);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(openError(silent.address()), "Error opening com port | timed out after 5 s");
    const qint64 ms = clock.elapsed();
    EXPECT_GE(ms, 4900);
    EXPECT_LT(ms, 7000);
    // Five seconds at 50 ms would give about 100 ticks; 40 leaves room for a busy machine but
    // still fails if the wait blocks the events.
    EXPECT_GE(ticks, 40);
    // Raw TCP has nothing to agree: the same silent server opens.
    SerialPort raw;
    configure(raw, silent.address().replace("rfc2217://", "tcp://"));
    EXPECT_TRUE(raw.StartComm());
}

TEST(NetworkPort, SettingsGoToTheServerAndReadBackAsReported)
{
    FakePortServer server(FakePortServer::Mode::Agree);
    // The server will report 8 data bits whatever it is asked for, so the value sent (7) and the
    // value read back (8) can be told apart.
    server.forceDataSize(8);
    CommOpenResult opened = NetworkCommDevice::open(server.address());
    ASSERT_TRUE(opened.device) << opened.reason.toStdString();
    CommState asked;
    asked.baudRate = 14400;
    asked.byteSize = 7;
    asked.parity = EVENPARITY;
    asked.stopBits = ONE5STOPBITS;
    asked.outxCtsFlow = true;
    asked.rtsControl = RTS_CONTROL_HANDSHAKE;
    ASSERT_TRUE(opened.device->setCommState(asked));

    const auto commands = server.commands();
    // Finds the value of the first command with this code, or "none" if the server never got one,
    // so that a missing command fails with a readable text.
    auto value = [&](std::uint8_t code) {
        for (const auto &c : commands)
            if (c.code == code)
                return c.value;
        return QByteArray("none");
    };
    // 14400 is 0x3840, sent as four bytes with the highest first. The explicit length is needed
    // because the text starts with zero bytes.
    EXPECT_EQ(value(TelnetCodec::SET_BAUDRATE), QByteArray("\x00\x00\x38\x40", 4));
    EXPECT_EQ(value(TelnetCodec::SET_DATASIZE), QByteArray("\x07"));
    // The wire has its own numbering: even parity travels as 3, although EVENPARITY is 2, and one
    // and a half stop bits also travel as 3.
    EXPECT_EQ(value(TelnetCodec::SET_PARITY), QByteArray("\x03"));
    EXPECT_EQ(value(TelnetCodec::SET_STOPSIZE), QByteArray("\x03"));
    EXPECT_EQ(value(TelnetCodec::SET_CONTROL), QByteArray("\x03"));
    // The mask 0x1e is 0x02 + 0x04 + 0x08 + 0x10, so the server is asked to report only these line
    // states.
    EXPECT_EQ(value(TelnetCodec::SET_LINESTATE_MASK), QByteArray("\x1e"));

    CommState back;
    ASSERT_TRUE(opened.device->getCommState(back));
    CommState expected = asked;
    expected.byteSize = 8; // what the server said it has
    EXPECT_EQ(back, expected);
}

TEST(NetworkPort, LineStateReportsBecomeLineErrorsInPlace)
{
    FakePortServer server(FakePortServer::Mode::Agree);
    SerialPort port;
    PortProbe probe(port);
    configure(port, server.address());
    ASSERT_TRUE(port.StartComm());
    ASSERT_TRUE(server.waitConnected());
    // Each report is ff fa 2c 6a, one state byte, then ff f0. The literal is split after each
    // report because C, D and E are hex digits and would otherwise be read as part of the \xf0
    // escape. The length is 2 + 7 + 1 + 7 + 1 + 7 + 1 = 26.
    ASSERT_TRUE(server.sendRaw(QByteArray("AB\xff\xfa\x2c\x6a\x04\xff\xf0"
                                          "C\xff\xfa\x2c\x6a\x0a\xff\xf0"
                                          "D\xff\xfa\x2c\x6a\x60\xff\xf0"
                                          "E",
                                          26)));
    // E is sent last, so once it has arrived the reports before it have been handled as well.
    ASSERT_TRUE(waitUntil([&] { return probe.bytes.endsWith('E'); }));
    QByteArrayList texts;
    for (const QByteArray &b : probe.blocks)
        texts << b;
    // State 0x04 becomes the parity error and 0x0a, which is 0x08 + 0x02, the framing and overrun
    // errors together. Each stands between the characters it came between. State 0x60 has no bit
    // of the requested mask and leaves nothing between D and E.
    EXPECT_EQ(texts.join('|'), "A|B|CE_RXPARITY|C|CE_FRAME and CE_OVERRUN|D|E");
}

TEST(NetworkPort, OutputHeldByCtsAndByTheServersSuspend)
{
    struct Case {
        const char *what;
        bool handShaking;
        QByteArray hold, release;
    };
    // The two modem states, 0x01 and 0x11, differ only in 0x10, the CTS bit. The suspend case runs
    // with handshaking off, so it shows that the server's suspend holds the output on its own.
    const Case cases[] = {
        {"CTS low with hardware handshaking", true, QByteArray("\xff\xfa\x2c\x6b\x01\xff\xf0", 7),
         QByteArray("\xff\xfa\x2c\x6b\x11\xff\xf0", 7)},
        {"flow-control suspend", false, QByteArray("\xff\xfa\x2c\x6c\xff\xf0", 6),
         QByteArray("\xff\xfa\x2c\x6d\xff\xf0", 6)},
    };
    for (const Case &c : cases) {
        FakePortServer server(FakePortServer::Mode::Agree);
        SerialPort port;
        PortProbe probe(port);
        configure(port, server.address());
        port.setHandShaking(c.handShaking);
        ASSERT_TRUE(port.StartComm());
        ASSERT_TRUE(server.waitConnected());
        // A marker after the hold tells when the port has seen it.
        ASSERT_TRUE(server.sendRaw(c.hold + "h"));
        ASSERT_TRUE(waitUntil([&] { return probe.bytes == "h"; })) << c.what;
        ASSERT_TRUE(port.WriteCommData("G01", 3));
        // The wait is meant to fail: the bytes must still be pending after a whole second. A
        // single look right after the write would prove nothing, as they might just not have left
        // yet.
        ASSERT_TRUE(waitUntil([&] { return port.PendingWriteBytes() == 0; },
                              std::chrono::seconds(1)) == false)
            << c.what;
        EXPECT_EQ(server.data(), QByteArray()) << c.what;
        ASSERT_TRUE(server.sendRaw(c.release));
        ASSERT_TRUE(server.waitData(3)) << c.what;
        EXPECT_EQ(server.data(), "G01") << c.what;
    }
}

TEST(NetworkPort, DeliveredCountsWhatTheServerTookAndKeepsItWhenTheConnectionGoes)
{
    for (auto mode : {FakePortServer::Mode::Agree, FakePortServer::Mode::Raw}) {
        FakePortServer server(mode);
        SerialPort port;
        PortProbe probe(port);
        configure(port, server.address());
        ASSERT_TRUE(port.StartComm());
        ASSERT_TRUE(server.waitConnected());
        const QByteArray block = allByteValues(100000);
        ASSERT_TRUE(queue(port, block));
        ASSERT_TRUE(server.waitData(block.size(), std::chrono::seconds(30)));
        // Everything the server acknowledged has left the port.
        EXPECT_TRUE(waitUntil([&] { return port.DeliveredBytes() == block.size(); }));
        // A reset empties the socket's queue; the count must not take what
        // was still on its way for delivered then. None was, here: it
        // stays, and the device says it can no longer tell.
        server.resetConnection();
        // A non-empty reason shows that the port has noticed the reset; checking the count earlier
        // could miss a change caused by it.
        ASSERT_TRUE(waitUntil([&] { return !port.LossReason().isEmpty(); }));
        EXPECT_EQ(port.DeliveredBytes(), block.size());
        port.StopComm();
        EXPECT_EQ(port.DeliveredBytes(), block.size());
    }
}

TEST(NetworkPort, AResetConnectionCanNoLongerTellWhatItHeld)
{
    FakePortServer server(FakePortServer::Mode::Raw);
    auto opened = NetworkCommDevice::open(server.address());
    ASSERT_TRUE(opened.device);
    ASSERT_TRUE(server.waitConnected());
    // Starting at 1 means the wait below succeeds only if outputPending really writes a 0.
    std::size_t held = 1;
    ASSERT_EQ(opened.device->write("G0\r\n", 4).count, 4u);
    ASSERT_TRUE(server.waitData(4));
    EXPECT_TRUE(waitUntil([&] { return opened.device->outputPending(held) && held == 0; }));
    server.resetConnection();
    // After the reset the call returns false, which means "unknown". Taking it for an empty queue
    // would count lost bytes as delivered.
    EXPECT_TRUE(waitUntil([&] { return !opened.device->outputPending(held); }));
}

TEST(NetworkPort, LossIsOneHangupAndNothingReceivedIsLost)
{
    struct Case {
        const char *what;
        bool reset;
        bool sending;
    };
    // The four cases combine both kinds of ending with an idle and a busy output side, since a
    // loss can be met while reading or while writing.
    const Case cases[] = {
        {"closed while receiving", false, false},
        {"reset while receiving", true, false},
        {"closed while sending", false, true},
        {"reset while sending", true, true},
    };
    for (const Case &c : cases) {
        FakePortServer server(FakePortServer::Mode::Agree);
        SerialPort port;
        PortProbe probe(port);
        configure(port, server.address());
        ASSERT_TRUE(port.StartComm());
        ASSERT_TRUE(server.waitConnected());
        const QByteArray received = allByteValues(200000);
        ASSERT_TRUE(server.sendData(received));
        if (c.sending) {
            // 4 << 20 bytes are far more than one write passes on, which gives the port plenty to
            // send while the connection goes down.
            ASSERT_TRUE(queue(port, allByteValues(4 << 20)));
        }
        // Everything sent before the loss arrives first (a reset may drop
        // what the kernel had not yet handed over, so wait for it).
        ASSERT_TRUE(waitUntil([&] { return probe.bytes.size() >= received.size(); })) << c.what;
        if (c.reset)
            server.resetConnection();
        else
            server.closeConnection();
        ASSERT_TRUE(waitUntil([&] { return probe.hangups > 0; })) << c.what;
        // Nothing more comes later: one loss, one hang-up.
        ASSERT_TRUE(waitForDeliveries(port));
        EXPECT_EQ(probe.hangups, 1) << c.what;
        EXPECT_TRUE(probe.bytes == received) << c.what;
        // Stopping a port whose line is already lost must not report the loss again.
        port.StopComm();
        EXPECT_EQ(probe.hangups, 1) << c.what;

        // The next Start connects again.
        ASSERT_TRUE(port.StartComm()) << c.what;
        ASSERT_TRUE(waitUntil([&] { return server.connections() == 2; })) << c.what;
        ASSERT_TRUE(port.WriteCommData("again", 5));
        // Only the end is compared, because the server may still hold bytes from the first
        // connection in the sending cases.
        ASSERT_TRUE(waitUntil([&] { return server.data().endsWith("again"); })) << c.what;
    }
}

TEST(NetworkPort, GarbageAndFloodsNeitherCrashNorStop)
{
    FakePortServer server(FakePortServer::Mode::Agree);
    SerialPort port;
    PortProbe probe(port);
    configure(port, server.address());
    ASSERT_TRUE(port.StartComm());
    ASSERT_TRUE(server.waitConnected());
    // The fixed seed gives the same garbage on each run, so a failure can be repeated.
    std::mt19937 random(15);
    QByteArray garbage(256 * 1024, Qt::Uninitialized);
    for (char &ch : garbage) {
        // Heavy on the telnet command bytes.
        const auto r = random();
        // A third of the bytes are 0xFF. Of the others, one in five lies between 0xFA and 0xFF,
        // and the rest are arbitrary. For r = 10, which 3 does not divide but 5 does, the byte is
        // 0xFA + 4 = 0xFE.
        ch = static_cast<char>(r % 3 == 0 ? 0xFF : r % 5 == 0 ? 0xFA + r % 6 : r & 0xFF);
    }
    ASSERT_TRUE(server.sendRaw(garbage));
    // An endless subnegotiation after it: the port keeps its memory small
    // and stays open.
    ASSERT_TRUE(server.sendRaw(QByteArray("\xff\xfa\x2c\x65", 4) + QByteArray(2 << 20, 'x')));
    ASSERT_TRUE(port.WriteCommData("still here", 10));
    ASSERT_TRUE(server.waitData(10));
    EXPECT_TRUE(server.data().endsWith("still here"));
    server.closeConnection();
    ASSERT_TRUE(waitUntil([&] { return probe.hangups > 0; }));
    ASSERT_TRUE(waitForDeliveries(port));
    EXPECT_EQ(probe.hangups, 1);
}

TEST(NetworkPort, BreakGoesAsSetControl)
{
    FakePortServer server(FakePortServer::Mode::Agree);
    CommOpenResult opened = NetworkCommDevice::open(server.address());
    ASSERT_TRUE(opened.device);
    // The break is sent through the concrete class, and open() has created just that, so the
    // static_cast holds.
    auto *device = static_cast<NetworkCommDevice *>(opened.device.get());
    ASSERT_TRUE(device->sendBreak(std::chrono::milliseconds(20)));
    // The commands are scanned from the beginning at each poll. A 0x06 (break off) counts only
    // after one 0x05 (break on), so the reverse order does not pass.
    ASSERT_TRUE(waitUntil([&] {
        int seen = 0;
        for (const auto &c : server.commands())
            if (c.code == TelnetCodec::SET_CONTROL &&
                (c.value == "\x05" || (seen == 1 && c.value == "\x06")))
                ++seen;
        return seen == 2;
    }));

    FakePortServer raw(FakePortServer::Mode::Raw);
    CommOpenResult plain = NetworkCommDevice::open(raw.address());
    ASSERT_TRUE(plain.device);
    // Plain TCP has no command for a break, so the call must say that it failed instead of
    // pretending to have sent one.
    EXPECT_FALSE(static_cast<NetworkCommDevice *>(plain.device.get())
                     ->sendBreak(std::chrono::milliseconds(20)));
}
