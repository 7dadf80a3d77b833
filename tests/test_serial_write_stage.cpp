// ctest-labels: threads
// Small writes made while the main thread hands out a run of received data
// are gathered and queued once per stretch of the run: order, the bound on
// what is gathered, the backlog count and a stop.
#include "os/wake_batch.h"
#include "serial/serial_port.h"
#include "serial/write_stage.h"
#include "support/pty_pair.h"
#include "support/wait.h"

#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <vector>

using testsupport::PtyPair;
using testsupport::waitUntil;
using namespace std::chrono_literals;

namespace
{

QByteArray randomBytes(qsizetype size, unsigned seed)
{
    std::mt19937 gen(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (auto &c : bytes)
        c = static_cast<char>(gen());
    return bytes;
}

struct OpenPort {
    PtyPair pty;
    SerialPort port;
    OpenPort()
    {
        port.setNewComport(pty.portName());
        port.setBaudRate(BaudRateChoice::Baud256000);
        port.setDataBits(DataBitsChoice::Bits8);
    }
};

} // namespace

// Gathered and queued-at-once writes, inside and outside runs, mixed: the
// far end gets every byte in the order written, and the backlog counts
// what is gathered until it is out.
TEST(SerialWriteStage, WritesInsideAndOutsideRunsArriveInOrder)
{
    OpenPort p;
    ASSERT_TRUE(p.port.StartComm());
    const QByteArray data = randomBytes(40000, 3);
    // Write sizes around the gathering size and the stage's limit; a size
    // list per run, and whether the run is one a handler would be in.
    struct Run {
        bool inBatch;
        std::vector<qsizetype> sizes;
    };
    const std::vector<Run> runs = {
        {true, {1, 1, 1, 64, 1}},
        {true, {WriteStage::kSmallWrite + 1, 1, 3, 2000, 1}},
        {false, {1, 5, 1}},
        {true, std::vector<qsizetype>(5000, 1)}, // past the stage's limit
        {true, {7, 4096, 1, 1}},
        {false, {300}},
        {true, {1}},
    };
    qsizetype at = 0;
    for (const Run &run : runs) {
        std::optional<WakeBatch> batch;
        if (run.inBatch)
            batch.emplace();
        for (const qsizetype n : run.sizes) {
            ASSERT_TRUE(p.port.WriteCommData(data.constData() + at, static_cast<std::uint16_t>(n)));
            at += n;
        }
        if (run.inBatch) {
            EXPECT_GE(p.port.PendingWriteBytes(), 1) << "what a run wrote is counted at once";
        }
    }
    ASSERT_LE(at, data.size());
    const QByteArray got = p.pty.readPeer(at, 20s);
    EXPECT_EQ(got, data.left(at));
    // The writer counts its bytes out just after write() returns, which may
    // be after the far end has read them.
    EXPECT_TRUE(waitUntil([&] { return p.port.PendingWriteBytes() == 0; }))
        << p.port.PendingWriteBytes();
}

// However long a run lasts, what it gathers goes to the line once the
// stage's limit is reached, without waiting for the run to end.
TEST(SerialWriteStage, ALongRunQueuesWhatItGatheredAtTheLimit)
{
    OpenPort p;
    ASSERT_TRUE(p.port.StartComm());
    const QByteArray data = randomBytes(WriteStage::kLimit + 10, 4);
    WakeBatch run;
    for (const char c : data)
        ASSERT_TRUE(p.port.WriteCommData(&c, 1));
    // No event loop runs here: only the limit can have sent them.
    EXPECT_EQ(p.pty.readPeer(WriteStage::kLimit, 20s), data.left(WriteStage::kLimit));
    // What is gathered stays counted; what went out leaves the count just
    // after the far end may have read it.
    EXPECT_TRUE(waitUntil([&] { return p.port.PendingWriteBytes() == 10; }))
        << p.port.PendingWriteBytes();
}

// A stop beats data still gathered: none of it reaches the line, and the
// backlog is empty at once.
TEST(SerialWriteStage, AStopDropsWhatARunGatheredUnwritten)
{
    OpenPort p;
    ASSERT_TRUE(p.port.StartComm());
    {
        WakeBatch run;
        ASSERT_TRUE(p.port.WriteCommData("dropped", 7));
        EXPECT_EQ(p.port.PendingWriteBytes(), 7);
        p.port.StopComm();
        EXPECT_EQ(p.port.PendingWriteBytes(), 0);
        EXPECT_FALSE(p.port.WriteCommData("x", 1));
    }
    ASSERT_TRUE(p.port.StartComm());
    ASSERT_TRUE(p.port.WriteCommData("Z", 1));
    EXPECT_EQ(p.pty.readPeer(1, 10s), "Z") << "nothing gathered before the stop came out";
}
