// ctest-labels: threads
// A port opened and closed thousands of times with data flowing both ways,
// and far sides that vanish in the middle of a receive or a send a hundred
// times: nothing is left behind (descriptors, threads; memory is checked by
// the ASan build's LeakSanitizer), every lost line is reported as the one
// hang-up request the driver gives for it, and the port works again as soon
// as a device is back. KESCOMM_PORT_CYCLES and KESCOMM_PORT_FAULTS set the
// counts (1000 and 100 here; the long run uses 10000 cycles).
#include "doubles/simulated_comm_device.h"
#include "serial/reader_thread.h"
#include "serial/serial_port.h"
#include "support/port_probe.h"
#include "support/pty_pair.h"
#include "support/wait.h"

#include <QDir>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <random>
#include <thread>

using testsupport::PortProbe;
using testsupport::PtyPair;
using testsupport::waitForDeliveries;
using testsupport::waitUntil;

namespace
{

int entries(const char *folder)
{
    return static_cast<int>(QDir(QString::fromLatin1(folder))
                                .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                                .size());
}
int openDescriptors()
{
    return entries("/proc/self/fd");
}
int threads()
{
    return entries("/proc/self/task");
}

int countFrom(const char *variable, int fallback)
{
    const char *v = std::getenv(variable);
    const int n = v ? std::atoi(v) : 0;
    return n > 0 ? n : fallback;
}

QByteArray randomBytes(qsizetype size, std::mt19937 &random)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

void configure(SerialPort &port, const QString &device)
{
    port.setNewComport(device);
    port.setBaudRate(BaudRateChoice::Baud38400);
    port.setDataBits(DataBitsChoice::Bits8);
}

// What the process holds before the runs, once a first opening has made
// whatever lives for the whole process.
struct Baseline {
    int fds = openDescriptors();
    int tasks = threads();
};

void expectBackTo(const Baseline &base)
{
    // A joined thread has left the task list; give the kernel a moment all
    // the same rather than trusting timing.
    EXPECT_TRUE(waitUntil([&] { return threads() == base.tasks; }, std::chrono::seconds(5)))
        << threads() << " threads, " << base.tasks << " before";
    EXPECT_EQ(openDescriptors(), base.fds);
}

// Writes `bytes` to the port in blocks of at most `block`.
bool queue(SerialPort &port, const QByteArray &bytes, qsizetype block)
{
    for (qsizetype at = 0; at < bytes.size(); at += block) {
        const auto n = std::min(block, bytes.size() - at);
        if (!port.WriteCommData(bytes.constData() + at, static_cast<std::uint16_t>(n)))
            return false;
    }
    return true;
}

TEST(SerialCycles, StartStopWithTrafficLeavesNothingBehind)
{
    PtyPair line;
    SerialPort port;
    PortProbe probe(port);
    configure(port, line.portName());
    std::mt19937 random(8);

    ASSERT_TRUE(port.StartComm());
    port.StopComm();
    ASSERT_TRUE(waitForDeliveries(port));
    const Baseline base;

    const int cycles = countFrom("KESCOMM_PORT_CYCLES", 1000);
    for (int i = 0; i < cycles; ++i) {
        ASSERT_TRUE(port.StartComm()) << "cycle " << i;
        // Both directions busy when the stop comes: the writer has a queue,
        // the far side is still sending, the reader is mid-stream.
        const QByteArray out = randomBytes(1 + random() % 4096, random);
        ASSERT_TRUE(queue(port, out, 1 + random() % 512)) << "cycle " << i;
        const qsizetype before = probe.bytes.size();
        ASSERT_TRUE(line.writePeer(randomBytes(1 + random() % 1024, random)));
        ASSERT_TRUE(waitUntil([&] { return probe.bytes.size() > before; })) << "cycle " << i;
        line.readPeerAvailable();
        port.StopComm();
        ASSERT_FALSE(port.IsOpen());
        ASSERT_FALSE(port.WriteCommData("x", 1));
    }
    ASSERT_TRUE(waitForDeliveries(port));
    EXPECT_EQ(probe.hangups, 0);
    EXPECT_TRUE(probe.allTerminated);
    expectBackTo(base);

    // Still a working port: bytes both ways, unchanged.
    line.readPeerAvailable();
    ASSERT_TRUE(port.StartComm());
    const QByteArray check = randomBytes(3000, random);
    ASSERT_TRUE(queue(port, check, 256));
    EXPECT_EQ(line.readPeer(check.size()), check);
    const qsizetype at = probe.bytes.size();
    ASSERT_TRUE(line.writePeer(check));
    ASSERT_TRUE(waitUntil([&] { return probe.bytes.size() >= at + check.size(); }));
    EXPECT_EQ(probe.bytes.mid(at), check);
    port.StopComm();
}

// The far side closed while the port receives a stream, and while it sends
// one: each loss is one hang-up request (the reader's; a writer that finds
// the port closed asks for none), the owner stops the port, and the next
// device opens and carries data.
TEST(SerialCycles, FarSideClosedMidReceiveAndMidSend)
{
    SerialPort port;
    PortProbe probe(port);
    std::mt19937 random(9);
    {
        PtyPair warm;
        configure(port, warm.portName());
        ASSERT_TRUE(port.StartComm());
        port.StopComm();
        ASSERT_TRUE(waitForDeliveries(port));
    }
    const Baseline base;

    const int faults = countFrom("KESCOMM_PORT_FAULTS", 100);
    for (int i = 0; i < 2 * faults; ++i) {
        const bool sending = i % 2 == 1;
        SCOPED_TRACE(std::string(sending ? "mid-send " : "mid-receive ") + std::to_string(i / 2));
        auto line = std::make_unique<PtyPair>();
        configure(port, line->portName());
        ASSERT_TRUE(port.StartComm());
        const int hangups = probe.hangups;
        if (sending) {
            // More than the line holds, so the writer is busy when it goes.
            ASSERT_TRUE(queue(port, randomBytes(64 * 1024, random), 1024));
            ASSERT_FALSE(line->readPeer(1 + random() % 2000).isEmpty());
        } else {
            const qsizetype before = probe.bytes.size();
            ASSERT_TRUE(line->writePeer(randomBytes(1 + random() % 4000, random)));
            ASSERT_TRUE(waitUntil([&] { return probe.bytes.size() > before; }));
        }
        line->closePeer();
        ASSERT_TRUE(waitUntil([&] { return probe.hangups > hangups; }));
        EXPECT_EQ(probe.lastSender, &port);
        EXPECT_TRUE(port.IsOpen()); // until its owner stops it
        port.StopComm();
        ASSERT_TRUE(waitForDeliveries(port));
        EXPECT_EQ(probe.hangups, hangups + 1);
        EXPECT_FALSE(port.IsOpen());
    }
    expectBackTo(base);

    PtyPair back;
    configure(port, back.portName());
    ASSERT_TRUE(port.StartComm());
    ASSERT_TRUE(port.WriteCommData("N10 G00\r\n", 9));
    EXPECT_EQ(back.readPeer(9), "N10 G00\r\n");
    const qsizetype at = probe.bytes.size();
    ASSERT_TRUE(back.writePeer("M30\r"));
    ASSERT_TRUE(waitUntil([&] { return probe.bytes.size() >= at + 4; }));
    EXPECT_EQ(probe.bytes.mid(at), "M30\r");
    port.StopComm();
}

// Line errors arriving with data, and writes failing, over and over on the
// simulated device: every byte before a fault arrives in order, each write
// failure ends the writer with its one hang-up request, and the same port
// object starts cleanly again each time.
TEST(SerialCycles, RepeatedLineErrorsAndFailingWrites)
{
    SerialPort port;
    PortProbe probe(port);
    port.setNewComport(QStringLiteral("SIM-CYCLES"));
    std::mt19937 random(10);
    std::shared_ptr<SimulatedCommDevice> sim;
    CommDeviceRegistration registration(QStringLiteral("SIM-CYCLES"), [&] {
        sim = std::make_shared<SimulatedCommDevice>();
        return SimulatedCommDevice::factoryFor(sim)();
    });
    ASSERT_TRUE(port.StartComm());
    port.StopComm();
    ASSERT_TRUE(waitForDeliveries(port));
    const Baseline base;

    const int faults = countFrom("KESCOMM_PORT_FAULTS", 100);
    for (int i = 0; i < faults; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(port.StartComm());
        // Data, a line error, data: each arrives once and in order, the
        // error as its description in a block of its own.
        const QByteArray first = randomBytes(1 + random() % 300, random);
        const QByteArray second = randomBytes(1 + random() % 300, random);
        const std::uint32_t word = CE_FRAME | (i % 2 ? CE_RXPARITY : CE_OVERRUN);
        const qsizetype at = probe.bytes.size();
        sim->injectBytes(first);
        ASSERT_TRUE(waitUntil([&] { return probe.bytes.size() >= at + first.size(); }));
        const std::size_t blocks = probe.blocks.size();
        sim->injectLineError(word);
        ASSERT_TRUE(waitUntil([&] { return probe.blocks.size() > blocks; }));
        EXPECT_EQ(probe.blocks.back(), DescribeLineErrors(word));
        sim->injectBytes(second);
        const QByteArray expected = first + DescribeLineErrors(word) + second;
        ASSERT_TRUE(waitUntil([&] { return probe.bytes.size() >= at + expected.size(); }));
        EXPECT_EQ(probe.bytes.mid(at), expected);

        // Then writes fail: the writer ends and asks for a hang-up once.
        const int hangups = probe.hangups;
        ASSERT_TRUE(port.WriteCommData("G1", 2));
        ASSERT_TRUE(waitUntil([&] { return sim->written().endsWith("G1"); }));
        sim->failWrites(CommStatus::Failed, ENOSPC);
        ASSERT_TRUE(port.WriteCommData("G2", 2));
        ASSERT_TRUE(waitUntil([&] { return probe.hangups > hangups; }));
        // The writer ends right after its request: from then on nothing more
        // is taken.
        EXPECT_TRUE(waitUntil([&] { return !port.WriteCommData("G3", 2); }));
        port.StopComm();
        ASSERT_TRUE(waitForDeliveries(port));
        EXPECT_EQ(probe.hangups, hangups + 1);
    }
    expectBackTo(base);
}

// A receiver that falls behind (the main thread busy, or simply slower than
// a fast line) must not make the reader pile up received bytes without
// limit: each byte travels as a block of its own, so a backlog costs many
// times its size. The reader stops taking bytes at its budget, the line's
// own buffers fill and hold the sender back, and once the receiver catches
// up every byte arrives, in order.
TEST(SerialBacklog, AReceiverThatFallsBehindHoldsTheLineBackAndLosesNothing)
{
    PtyPair line;
    SerialPort port;
    PortProbe probe(port);
    configure(port, line.portName());
    ASSERT_TRUE(port.StartComm());
    std::mt19937 random(11);
    const QByteArray flood = randomBytes(2 << 20, random);

    // No event loop runs here, so nothing is delivered: the far side must
    // be held back long before two megabytes are in.
    EXPECT_FALSE(line.writePeer(flood, std::chrono::seconds(2)))
        << "the reader took two megabytes nobody received";

    // The receiver catches up; then the rest goes through as well.
    std::atomic<bool> written{false};
    std::thread sender([&] { written = line.writePeer(flood, std::chrono::seconds(60)); });
    // How much of the first flood went in is not known here; the second
    // one has arrived once the received bytes end with it.
    qsizetype seen = -1;
    const bool arrived = waitUntil(
        [&] {
            if (!written || probe.bytes.size() == seen)
                return false;
            seen = probe.bytes.size();
            return probe.bytes.endsWith(flood);
        },
        std::chrono::seconds(60));
    sender.join();
    port.StopComm();
    ASSERT_TRUE(written);
    ASSERT_TRUE(arrived);
    // The first flood went partly in before the hold; what came is that
    // part, then the whole second flood.
    const qsizetype firstPart = probe.bytes.size() - flood.size();
    EXPECT_EQ(probe.bytes.left(firstPart), flood.left(firstPart));
    EXPECT_EQ(probe.bytes.mid(firstPart), flood);
}

} // namespace
