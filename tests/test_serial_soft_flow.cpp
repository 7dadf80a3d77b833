// ctest-labels: threads
// XON/XOFF done by the port itself: the handshake rules of SoftFlow, and the
// port against a simulated device whose buffer sends at the line's rate
// while a far end answers with DC3 and DC1, as a control with a small
// buffer does.
#include "devices/comm_device.h"
#include "doubles/simulated_comm_device.h"
#include "os/clock_grid.h"
#include "serial/serial_port.h"
#include "serial/soft_flow.h"
#include "support/port_probe.h"
#include "support/wait.h"

#include <QByteArray>
#include <atomic>
#include <gtest/gtest.h>
#include <poll.h>

using namespace std::chrono_literals;
using testsupport::PortProbe;
using testsupport::waitForDeliveries;
using testsupport::waitUntil;

namespace
{

constexpr char DC1 = 0x11;
constexpr char DC3 = 0x13;

bool signalled(WaitItem item, int timeoutMs = 0)
{
    pollfd p{item.fd, item.events, 0};
    return ::poll(&p, 1, timeoutMs) == 1;
}

// Every byte value in turn, so a lost, doubled or reordered byte shows.
QByteArray pattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    return bytes;
}

bool writeAll(SerialPort &port, const QByteArray &bytes)
{
    for (qsizetype off = 0; off < bytes.size(); off += 1000) {
        const auto n = static_cast<std::uint16_t>(std::min<qsizetype>(1000, bytes.size() - off));
        if (!port.WriteCommData(bytes.constData() + off, n))
            return false;
    }
    return true;
}

} // namespace

// --- the handshake rules -----------------------------------------------

TEST(SoftFlow, TheLastDc1OrDc3ReceivedDecides)
{
    struct Case {
        QByteArray received;
        bool held;
    };
    const Case cases[] = {
        {"G01 X10\r\n", false},
        {QByteArray("ab") + DC3 + "cd", true},
        {QByteArray(1, DC3) + DC1, false},
        {QByteArray(1, DC1) + "x" + DC3, true},
        {QByteArray(1, DC3) + DC3 + DC1 + DC3, true},
        {QByteArray(1, DC1), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.received.toHex().toStdString());
        SoftFlow flow(960);
        ASSERT_TRUE(flow.valid());
        flow.noteReceived(reinterpret_cast<const std::uint8_t *>(c.received.constData()),
                          static_cast<std::size_t>(c.received.size()));
        EXPECT_EQ(flow.held(), c.held);
        EXPECT_EQ(flow.room(100, 0) == 0, c.held);
    }
}

TEST(SoftFlow, ADc1ThatComesWhileTheWriterGetsReadyToWaitStillWakesIt)
{
    SoftFlow flow(960);
    const std::uint8_t dc3 = DC3, dc1 = DC1;
    flow.noteReceived(&dc3, 1);
    ASSERT_EQ(flow.room(10, 0), 0u);
    const SoftFlow::RoomWait held = flow.wait();
    EXPECT_LT(held.timeout.count(), 0) << "held: only the DC1 ends the wait";
    EXPECT_FALSE(signalled(held.item));
    flow.noteReceived(&dc1, 1);
    EXPECT_TRUE(signalled(held.item));
    EXPECT_GT(flow.room(10, 0), 0u);

    // Released between room() and wait(): the wait ends at once, or as good
    // as (the pacing's shortest step).
    flow.noteReceived(&dc3, 1);
    ASSERT_EQ(flow.room(10, 0), 0u);
    flow.noteReceived(&dc1, 1);
    const SoftFlow::RoomWait released = flow.wait();
    EXPECT_TRUE(signalled(released.item) || (released.timeout >= 0ns && released.timeout <= 1ms));
}

// What the device holds never exceeds the limit, whether the writer's own
// count or the device's report is the larger; the line's rate frees room,
// in writes of at least half the limit (a slow line's of up to three
// quarters, so its writer wakes less often for the same limit).
TEST(SoftFlow, TheDeviceIsNeverLetFurtherAheadOfTheLineThanTheLimit)
{
    struct Case {
        const char *name;
        double rate;
        bool quarter; // refilled at a quarter of the limit rather than half
    };
    const Case cases[] = {
        {"115200 baud, 8N1", 11520, false},
        {"9600 baud, 7E2", 872.727, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SoftFlow flow(c.rate);
        const std::size_t limit = flow.aheadLimit();
        EXPECT_GE(limit, 16u);
        EXPECT_LE(limit, 256u);
        const double mark = flow.refillMark();
        EXPECT_NEAR(mark, double(limit) / (c.quarter ? 4 : 2), 0.01);
        const auto lineTime = [&](double bytes) {
            return std::chrono::duration_cast<SoftFlow::Clock::duration>(
                std::chrono::duration<double>(bytes / c.rate));
        };
        const auto t0 = SoftFlow::Clock::now();

        EXPECT_EQ(flow.room(100000, 0, t0), limit);
        flow.wrote(limit, t0);
        EXPECT_EQ(flow.room(100000, 0, t0), 0u);
        // Just before the device is down to the mark there is no room yet;
        // after, the rest of the limit may follow, and no more.
        const auto down = lineTime(double(limit) - mark);
        EXPECT_EQ(flow.room(100000, 0, t0 + down - lineTime(0.5)), 0u);
        const std::size_t room = flow.room(100000, 0, t0 + down + 1us);
        EXPECT_GE(double(room), double(limit) - mark - 1);
        EXPECT_LE(room, limit - static_cast<std::size_t>(mark));
        flow.wrote(room, t0 + down + 1us);
        EXPECT_EQ(flow.room(100000, 0, t0 + down + 2us), 0u);
        // A device that reports more than the line's rate would have left
        // it holding is believed, and a lower report later does not undo
        // that: the report misses what an adapter holds itself.
        const auto later = t0 + 1s;
        EXPECT_EQ(flow.room(100000, limit, later), 0u);
        EXPECT_EQ(flow.room(100000, static_cast<std::size_t>(mark) + 1, later + 1us), 0u);
        const std::size_t after = flow.room(100000, 0, later + down + 2us);
        EXPECT_GE(double(after), double(limit) - mark - 1);
        EXPECT_LE(after, limit);
        // A small write is not cut.
        EXPECT_EQ(flow.room(3, 0, later + 1s), 3u);
    }
}

TEST(SoftFlow, LineRateCountsStartParityAndStopBits)
{
    struct Case {
        std::uint32_t baud;
        std::uint8_t size, parity, stop;
        double rate;
    };
    const Case cases[] = {
        {9600, 8, NOPARITY, ONESTOPBIT, 960},
        {9600, 7, EVENPARITY, TWOSTOPBITS, 872.727},
        {110, 5, NOPARITY, ONE5STOPBITS, 14.667},
        {0, 8, NOPARITY, ONESTOPBIT, 0},
    };
    for (const Case &c : cases) {
        CommState s;
        s.baudRate = c.baud;
        s.byteSize = c.size;
        s.parity = c.parity;
        s.stopBits = c.stop;
        EXPECT_NEAR(SoftFlow::lineRate(s), c.rate, 0.01) << c.baud << " " << int(c.size);
    }
}

// --- the port against a device with a buffer of its own ----------------

namespace
{

// A port on a simulated device with a 4 KiB buffer (a USB adapter's) that
// sends at the line's rate. The far end answers like a control: DC3 once
// `stopAt` bytes have reached it.
struct DelayedLine {
    std::shared_ptr<SimulatedCommDevice> sim = std::make_shared<SimulatedCommDevice>();
    CommDeviceRegistration registration;
    SerialPort port;
    PortProbe probe{port};
    std::atomic<std::size_t> dc3At{0};

    DelayedLine(BaudRateChoice baud, bool reportsQueue, std::chrono::microseconds latency,
                std::size_t stopAt, const char *name = "SIMFLOW")
        : registration(name, SimulatedCommDevice::factoryFor(sim))
    {
        sim->setDeviceBuffer(4096, latency);
        sim->reportOutputQueue(reportsQueue);
        sim->setLineObserver([this, stopAt](std::uint8_t, std::size_t position) {
            if (position + 1 == stopAt) {
                dc3At = position + 1;
                sim->injectBytes(QByteArray(1, DC3));
            }
        });
        port.setNewComport(name);
        port.setBaudRate(baud);
        port.setDataBits(DataBitsChoice::Bits8);
        port.setSoftHandShaking(true);
    }
    ~DelayedLine()
    {
        port.StopComm();
        sim->setLineObserver({});
    }

    // Bytes that reached the line after the DC3 went out, once the line has
    // gone quiet.
    std::size_t overshoot()
    {
        EXPECT_TRUE(waitUntil([&] { return dc3At != 0 && sim->deviceQueued() == 0; }));
        const std::size_t settled = sim->writtenSize();
        // Held: nothing more comes, although bytes are waiting to be written.
        EXPECT_FALSE(waitUntil([&] { return sim->writtenSize() != settled; }, 100ms));
        EXPECT_GT(port.PendingWriteBytes(), 0);
        return settled - dc3At;
    }
};

} // namespace

TEST(SoftHandShaking, StopsWithinTheBoundAfterADc3AndResumesOnDc1)
{
    struct Case {
        const char *name;
        BaudRateChoice baud;
        bool reportsQueue;
        std::chrono::microseconds latency;
    };
    const Case cases[] = {
        {"9600, device reports its queue", BaudRateChoice::Baud9600, true, 0us},
        {"9600, device says nothing (pty, adapter)", BaudRateChoice::Baud9600, false, 0us},
        {"38400, adapter holding bytes 1 ms", BaudRateChoice::Baud38400, false, 1000us},
        {"256000, device says nothing", BaudRateChoice::Baud256000, false, 0us},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray program = pattern(1500);
        DelayedLine line(c.baud, c.reportsQueue, c.latency, 500);
        ASSERT_TRUE(line.port.StartComm());
        ASSERT_TRUE(writeAll(line.port, program));

        const std::size_t overshoot = line.overshoot();
        const double rate = BaudRateValue(c.baud) / 10.0;
        // The writer's limit, what it may hand over in the write that was
        // under way as the DC3 came, and the adapter's latency plus a
        // scheduling allowance of 2 ms in line time.
        const SoftFlow reference(rate);
        const double bound = 2.0 * double(reference.aheadLimit()) +
                             rate * (std::chrono::duration<double>(c.latency).count() + 0.002);
        EXPECT_LE(double(overshoot), bound) << "overshoot " << overshoot;

        line.sim->injectBytes(QByteArray(1, DC1));
        EXPECT_TRUE(
            waitUntil([&] { return line.sim->writtenSize() == std::size_t(program.size()); }));
        EXPECT_EQ(line.sim->written(), program);
        // The handshake is data for the receiving side too.
        ASSERT_TRUE(waitForDeliveries(line.port));
        EXPECT_EQ(line.probe.bytes, QByteArray(1, DC3) + DC1);
        line.port.StopComm();
    }
}

TEST(SoftHandShaking, PortsPacedTogetherNeverWaitForOneThatIsHeldStoppedOrGone)
{
    // Every paced port of the process is written by one pacer: a port held
    // by its peer's DC3, one stopped while held and one whose device
    // vanished must not keep the others from sending, nor from keeping to
    // the bound after their own DC3.
    const QByteArray program = pattern(1200);
    DelayedLine held(BaudRateChoice::Baud9600, false, 0us, 300, "SIMPACE1");
    DelayedLine stopped(BaudRateChoice::Baud9600, false, 0us, 200, "SIMPACE2");
    DelayedLine gone(BaudRateChoice::Baud9600, false, 0us, std::size_t(-1), "SIMPACE3");
    DelayedLine free1(BaudRateChoice::Baud9600, false, 0us, std::size_t(-1), "SIMPACE4");
    DelayedLine free2(BaudRateChoice::Baud19200, false, 0us, std::size_t(-1), "SIMPACE5");
    for (DelayedLine *line : {&held, &stopped, &gone, &free1, &free2})
        ASSERT_TRUE(line->port.StartComm());
    for (DelayedLine *line : {&held, &stopped, &gone, &free1, &free2})
        ASSERT_TRUE(writeAll(line->port, program));
    ASSERT_TRUE(waitUntil([&] { return gone.sim->writtenSize() >= 100; }));
    gone.sim->remove();

    const std::size_t heldOvershoot = held.overshoot();
    stopped.overshoot();
    stopped.port.StopComm();
    const double bound = 2.0 * double(SoftFlow(960).aheadLimit()) + 960 * 0.002;
    EXPECT_LE(double(heldOvershoot), bound);

    for (DelayedLine *line : {&free1, &free2}) {
        EXPECT_TRUE(
            waitUntil([&] { return line->sim->writtenSize() == std::size_t(program.size()); }));
        EXPECT_EQ(line->sim->written(), program);
    }
    EXPECT_TRUE(waitUntil([&] { return gone.probe.hangups > 0 || !gone.port.IsOpen(); }))
        << "the vanished device's port heard of its loss";
    EXPECT_LT(gone.sim->writtenSize(), std::size_t(program.size()));

    held.sim->injectBytes(QByteArray(1, DC1));
    EXPECT_TRUE(waitUntil([&] { return held.sim->writtenSize() == std::size_t(program.size()); }));
    EXPECT_EQ(held.sim->written(), program);
}

TEST(SoftHandShaking, ASlowLineIsStillReadOncePerPeriodAndADc3ReadLateHoldsTheNextWrite)
{
    // A program coming in at 9600 baud with handshaking on: nothing is being
    // sent, so the reader rests between the receive grid's lines, also on a
    // port that sent before (a server's reply) once its writer ran dry. A
    // DC3 that comes during such a rest is still unread when a send starts:
    // the send must not begin before the reader has seen it.
    for (const bool sentBefore : {false, true}) {
        SCOPED_TRACE(sentBefore ? "after a send" : "first send of the opening");
        DelayedLine line(BaudRateChoice::Baud9600, false, 0us, std::size_t(-1));
        int calls = 0;
        int callsBeforeSend = 0;
        QByteArray got;
        line.port.OnReceiveBytes = [&](const std::uint8_t *bytes, std::size_t count) {
            got.append(reinterpret_cast<const char *>(bytes), qsizetype(count));
            ++calls;
        };
        ASSERT_TRUE(line.port.StartComm());
        const QByteArray earlier = pattern(40);
        if (sentBefore) {
            ASSERT_TRUE(writeAll(line.port, earlier));
            ASSERT_TRUE(
                waitUntil([&] { return line.sim->writtenSize() == std::size_t(earlier.size()); }));
        }
        const std::size_t sentEarlier = line.sim->writtenSize();
        const QByteArray incoming = pattern(16 * 40).replace(DC1, 'x').replace(DC3, 'y');
        const QByteArray program = pattern(300);
        const auto start = std::chrono::steady_clock::now();
        std::chrono::milliseconds untilSend{};
        auto next = start;
        for (qsizetype at = 0; at < incoming.size(); at += 16) {
            line.sim->injectBytes(incoming.mid(at, 16));
            if (at == 16 * 30) {
                // Into a rest: the DC3 right after a piece, then at once a send.
                untilSend = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - start);
                callsBeforeSend = calls;
                line.sim->injectBytes(QByteArray(1, DC3));
                ASSERT_TRUE(writeAll(line.port, program));
            }
            next += 17ms;
            waitUntil([&] { return std::chrono::steady_clock::now() >= next; });
        }
        ASSERT_TRUE(waitUntil([&] { return got.size() > incoming.size(); }));
        EXPECT_EQ(got, incoming.left(16 * 31) + DC3 + incoming.mid(16 * 31));
        EXPECT_LE(callsBeforeSend, untilSend.count() / kReceiveShowGridMs + 3)
            << "in " << untilSend.count() << " ms";
        EXPECT_EQ(line.sim->writtenSize(), sentEarlier) << "written past the DC3";

        line.sim->injectBytes(QByteArray(1, DC1));
        EXPECT_TRUE(waitUntil(
            [&] { return line.sim->writtenSize() == sentEarlier + std::size_t(program.size()); }));
        EXPECT_EQ(line.sim->written(), (sentBefore ? earlier : QByteArray()) + program);
    }
}

TEST(SoftHandShaking, StopEndsAWriterHeldByDc3AndDropsTheRest)
{
    DelayedLine line(BaudRateChoice::Baud256000, false, 0us, 200);
    ASSERT_TRUE(line.port.StartComm());
    ASSERT_TRUE(writeAll(line.port, pattern(20000)));
    line.overshoot();

    line.port.StopComm();
    EXPECT_FALSE(line.port.IsOpen());
    EXPECT_EQ(line.port.PendingWriteBytes(), 0);
    ASSERT_TRUE(waitForDeliveries(line.port));
    EXPECT_EQ(line.probe.hangups, 0);
    EXPECT_LT(line.sim->writtenSize(), 20000u);
}

// Off, DC1 and DC3 are bytes like any other in both directions: a DC3
// from the peer holds nothing and is delivered.
TEST(SoftHandShaking, OffTheHandshakeCharactersAreOrdinaryData)
{
    for (bool on : {false, true}) {
        SCOPED_TRACE(on ? "on" : "off");
        auto sim = std::make_shared<SimulatedCommDevice>();
        CommDeviceRegistration registration{"SIMPLAIN", SimulatedCommDevice::factoryFor(sim)};
        SerialPort port;
        PortProbe probe{port};
        port.setNewComport("SIMPLAIN");
        port.setSoftHandShaking(on);
        ASSERT_TRUE(port.StartComm());

        sim->injectBytes(QByteArray("a") + DC3 + "b");
        ASSERT_TRUE(waitUntil([&] { return probe.bytes.size() == 3; }));
        EXPECT_EQ(probe.bytes, QByteArray("a") + DC3 + "b");

        const QByteArray data = QByteArray("x") + DC1 + DC3 + "y";
        ASSERT_TRUE(port.WriteCommData(data.constData(), std::uint16_t(data.size())));
        if (on) {
            EXPECT_FALSE(waitUntil([&] { return !sim->written().isEmpty(); }, 100ms));
            sim->injectBytes(QByteArray(1, DC1));
        }
        EXPECT_TRUE(waitUntil([&] { return sim->written() == data; }));
        port.StopComm();
    }
}
