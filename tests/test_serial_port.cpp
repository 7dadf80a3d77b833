// ctest-labels: threads
// The port component over real ptys: bytes both ways, open failures, flow
// control and an unplugged far side.
#include "os/clock_grid.h"
#include "serial/serial_port.h"
#include "support/port_probe.h"
#include "support/pty_pair.h"
#include "support/temp_dir.h"
#include "support/wait.h"

#include <QFile>
#include <gtest/gtest.h>
#include <random>
#include <unistd.h>

using testsupport::PortProbe;
using testsupport::PtyPair;
using testsupport::waitUntil;

namespace
{

QByteArray everyByteValue()
{
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all.append(static_cast<char>(i));
    return all;
}

QByteArray randomBytes(qsizetype size, unsigned seed)
{
    std::mt19937 gen(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (auto &c : bytes)
        c = static_cast<char>(gen());
    return bytes;
}

bool writeAll(SerialPort &port, const QByteArray &bytes, qsizetype blockSize)
{
    for (qsizetype at = 0; at < bytes.size(); at += blockSize) {
        const auto n = std::min(blockSize, bytes.size() - at);
        if (!port.WriteCommData(bytes.constData() + at, static_cast<std::uint16_t>(n)))
            return false;
    }
    return true;
}

// What a port's bytes handler was given, and in how many calls.
struct ReadsSeen {
    QByteArray bytes;
    int calls = 0;
    explicit ReadsSeen(SerialPort &port)
    {
        port.OnReceiveBytes = [this](const std::uint8_t *data, std::size_t count) {
            bytes.append(reinterpret_cast<const char *>(data), qsizetype(count));
            ++calls;
        };
    }
};

struct OpenPort {
    PtyPair pty;
    SerialPort port;
    PortProbe probe{port};
    OpenPort()
    {
        port.setNewComport(pty.portName());
        port.setBaudRate(BaudRateChoice::Baud9600);
        port.setDataBits(DataBitsChoice::Bits8);
    }
};

} // namespace

TEST(SerialPort, EveryByteValueArrivesInOrderAsOneByteBlocks)
{
    OpenPort p;
    ASSERT_TRUE(p.port.StartComm());
    // 0x11/0x13 must not be eaten as flow control, 0xFF not as a mark, 0 not
    // as an end of string, CR/LF not translated.
    const QByteArray sent = everyByteValue() + QByteArray("N10 G01 X1\r\n") + everyByteValue();
    ASSERT_TRUE(p.pty.writePeer(sent));
    ASSERT_TRUE(waitUntil([&] { return p.probe.bytes.size() >= sent.size(); }));
    EXPECT_EQ(p.probe.bytes, sent);
    EXPECT_TRUE(p.probe.allBlocksOneByte());
    EXPECT_TRUE(p.probe.allTerminated);
    EXPECT_EQ(p.probe.hangups, 0);
}

TEST(SerialPort, ABytesHandlerGetsWholeReadsInOrderInsteadOfOneCallPerByte)
{
    OpenPort p;
    ReadsSeen reads(p.port);
    ASSERT_TRUE(p.port.StartComm());
    const QByteArray sent = everyByteValue() + randomBytes(20000, 3);
    ASSERT_TRUE(p.pty.writePeer(sent));
    ASSERT_TRUE(waitUntil([&] { return reads.bytes.size() >= sent.size(); }));
    EXPECT_EQ(reads.bytes, sent);
    // Reads of up to 4 KiB: far fewer calls than bytes, and the one-block
    // handler saw none of them.
    EXPECT_LT(reads.calls, sent.size() / 8);
    EXPECT_TRUE(p.probe.bytes.isEmpty());
}

TEST(SerialPort, AHandlerRunningAnEventLoopGetsTheRestOfAReadBeforeTheNextOne)
{
    OpenPort p;
    QByteArray got;
    bool nested = false;
    p.port.OnReceiveData = [&](const void *buffer, std::uint16_t length) {
        ASSERT_EQ(length, 1);
        const char c = *static_cast<const char *>(buffer);
        got.append(c);
        if (c == '!' && !nested) {
            // A box opened by the handler: the loop runs until the next read
            // has come in and been handed out.
            nested = true;
            ASSERT_TRUE(p.pty.writePeer("XYZ"));
            waitUntil([&] { return got.contains('Z'); }, std::chrono::seconds(3));
        }
    };
    ASSERT_TRUE(p.port.StartComm());
    ASSERT_TRUE(p.pty.writePeer("AB!CD"));
    ASSERT_TRUE(waitUntil([&] { return got.size() >= 8; }));
    EXPECT_EQ(got, "AB!CDXYZ");
}

TEST(SerialPort, WrittenBlocksReachTheLineInOrderAndUnchanged)
{
    OpenPort p;
    ASSERT_TRUE(p.port.StartComm());
    const QByteArray sent = everyByteValue() + QByteArray("%\r\nO1000\r\n") + everyByteValue();
    // Mixed block sizes, and an empty block that must send nothing.
    ASSERT_TRUE(p.port.WriteCommData(sent.constData(), 0));
    ASSERT_TRUE(writeAll(p.port, sent.left(100), 1));
    ASSERT_TRUE(writeAll(p.port, sent.mid(100), 37));
    EXPECT_EQ(p.pty.readPeer(sent.size()), sent);
    EXPECT_TRUE(p.pty.readPeerAvailable().isEmpty());
}

TEST(SerialPort, SmallPiecesInQuickSuccessionArriveWholeAndTheLastIsNotHeldForMore)
{
    // A line that delivers a few bytes at a time, as a UART does: the reader
    // lets some gather between its reads, and what came during such a pause
    // (here every piece after the first of a group, and the last of all)
    // must still arrive without anything coming after it.
    OpenPort p;
    ASSERT_TRUE(p.port.StartComm());
    QByteArray sent;
    for (int group = 0; group < 20; ++group) {
        for (int i = 0; i < 10; ++i) {
            const QByteArray piece = QByteArray::number(group * 10 + i) + ',';
            ASSERT_TRUE(p.pty.writePeer(piece));
            sent += piece;
        }
        ASSERT_TRUE(waitUntil([&] { return p.probe.bytes.size() >= sent.size(); }))
            << "group " << group << ": " << p.probe.bytes.size() << " of " << sent.size();
    }
    EXPECT_EQ(p.probe.bytes, sent);
    EXPECT_TRUE(p.probe.allBlocksOneByte());
}

TEST(SerialPort, ASlowLineIsReadOncePerShowingPeriodNotOncePerPiece)
{
    // 16 bytes every 17 ms, as 9600 baud brings them: nothing forwards or
    // watches this port, so the reader takes them at the lines of the
    // receive grid, a handful of pieces per read, and wakes the main thread
    // once per period. Everything still arrives, the last piece too.
    OpenPort p;
    ReadsSeen reads(p.port);
    ASSERT_TRUE(p.port.StartComm());
    const QByteArray sent = randomBytes(16 * 70, 7);
    const auto start = std::chrono::steady_clock::now();
    auto next = start;
    for (qsizetype at = 0; at < sent.size(); at += 16) {
        ASSERT_TRUE(p.pty.writePeer(sent.mid(at, 16)));
        next += std::chrono::milliseconds(17);
        waitUntil([&] { return std::chrono::steady_clock::now() >= next; });
    }
    ASSERT_TRUE(waitUntil([&] { return reads.bytes.size() >= sent.size(); }));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    EXPECT_EQ(reads.bytes, sent);
    EXPECT_LE(reads.calls, took.count() / kReceiveShowGridMs + 3) << "in " << took.count() << " ms";
}

TEST(SerialPort, OneMegabyteBurstsArriveIntactBothWays)
{
    OpenPort p;
    ASSERT_TRUE(p.port.StartComm());
    const QByteArray in = randomBytes(1 << 20, 1);
    const QByteArray out = randomBytes(1 << 20, 2);

    ASSERT_TRUE(writeAll(p.port, out, 4096));
    // Both directions at once: the far side writes its burst while reading ours.
    QByteArray got;
    qsizetype written = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            // Only what the pty took counts: while the port holds its line
            // back a chunk may go in part, and the rest follows next turn.
            if (written < in.size()) {
                const auto n = std::min<qsizetype>(8192, in.size() - written);
                const ssize_t took =
                    ::write(p.pty.peerFd(), in.constData() + written, static_cast<size_t>(n));
                if (took > 0)
                    written += took;
            }
            got += p.pty.readPeerAvailable();
            return written == in.size() && got.size() >= out.size() &&
                   p.probe.bytes.size() >= in.size();
        },
        std::chrono::seconds(60)));
    EXPECT_EQ(got, out);
    EXPECT_TRUE(p.probe.bytes == in);
    EXPECT_EQ(p.probe.blocks.size(), static_cast<size_t>(in.size()));
    EXPECT_EQ(p.port.PendingWriteBytes(), 0);
}

TEST(SerialPort, OpenFailuresRaiseTheirMessageAndLeaveThePortClosed)
{
    PtyPair pty;
    SerialPort holder;
    holder.setNewComport(pty.portName());
    ASSERT_TRUE(holder.StartComm());
    testsupport::ScopedTempDir dir;
    testsupport::writeFile(dir.filePath("plain.txt"), "G00\r\n");

    struct Case {
        QString name;
        QString message;
        QString detail; // empty: not checked
    };
    const Case cases[] = {
        {QString(), "Error opening com port", {}},
        {"/dev/ttyNoSuchPort99", "Error opening com port", {}},
        {pty.portName(), "Error opening com port", "Device or resource busy"},
        {"/dev/null", "File handle is not a comm handle. ", {}},
        {dir.filePath("plain.txt"), "File handle is not a comm handle. ", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        SerialPort port;
        port.setNewComport(c.name);
        try {
            port.StartComm();
            ADD_FAILURE() << "StartComm did not raise";
        } catch (const PortStartError &e) {
            EXPECT_EQ(e.message(), c.message);
            if (!c.detail.isEmpty()) {
                EXPECT_EQ(e.detail(), c.detail);
            }
        }
        EXPECT_FALSE(port.IsOpen());
        EXPECT_FALSE(port.WriteCommData("x", 1));
    }
    EXPECT_TRUE(holder.IsOpen());
}

TEST(SerialPort, StartingAnOpenPortRaisesAndLeavesItRunning)
{
    OpenPort p;
    ASSERT_TRUE(p.port.StartComm());
    try {
        p.port.StartComm();
        ADD_FAILURE() << "second StartComm did not raise";
    } catch (const PortStartError &e) {
        EXPECT_EQ(e.message(), "Already have a comm file open");
    }
    ASSERT_TRUE(p.port.WriteCommData("ok", 2));
    EXPECT_EQ(p.pty.readPeer(2), "ok");
    ASSERT_TRUE(p.pty.writePeer("in"));
    EXPECT_TRUE(waitUntil([&] { return p.probe.bytes == "in"; }));
}

TEST(SerialPort, StopReleasesTheDeviceAndWritesAreRefusedAfterwards)
{
    OpenPort p;
    ASSERT_TRUE(p.port.StartComm());
    p.port.StopComm();
    EXPECT_FALSE(p.port.IsOpen());
    EXPECT_FALSE(p.port.WriteCommData("x", 1));
    p.port.StopComm(); // a second stop does nothing

    SerialPort other;
    other.setNewComport(p.pty.portName());
    EXPECT_TRUE(other.StartComm());
}

TEST(SerialPort, DestroyingAnOpenPortStopsItAndFreesTheDevice)
{
    PtyPair pty;
    {
        SerialPort port;
        port.setNewComport(pty.portName());
        ASSERT_TRUE(port.StartComm());
        ASSERT_TRUE(port.WriteCommData("abc", 3));
    }
    SerialPort again;
    again.setNewComport(pty.portName());
    EXPECT_TRUE(again.StartComm());
}

TEST(SerialPort, FinishingLeavesWhatTheDeviceTookToReachTheFarSide)
{
    // A pty hands written bytes to its far side a moment later; a close that
    // purges in between loses them. One open is rarely enough to hit that
    // moment, so the port is finished right after each write many times.
    PtyPair pty;
    const QByteArray program = "%\r\nO1000 (BRACKET)\r\nG90 G54\r\nM30\r\n%\r\n";
    for (int i = 0; i < 500; ++i) {
        SerialPort port;
        port.setNewComport(pty.portName());
        ASSERT_TRUE(port.StartComm());
        ASSERT_TRUE(
            port.WriteCommData(program.constData(), static_cast<std::uint16_t>(program.size())));
        ASSERT_TRUE(waitUntil([&] { return port.UnsentBytes() == 0; }));
        port.FinishComm();
        ASSERT_EQ(pty.readPeerAvailable(), program) << "after " << i << " opens";
    }
}

TEST(SerialPort, StopWhileTheFarSideHoldsOutputEndsQuietlyAndDropsTheQueue)
{
    OpenPort p;
    ASSERT_TRUE(p.port.StartComm());
    ASSERT_TRUE(p.pty.enablePortIxon());
    // XOFF, then a byte the port receives only once the line has taken the
    // XOFF before it: from then on output is held.
    ASSERT_TRUE(p.pty.writePeer("\x13M"));
    ASSERT_TRUE(waitUntil([&] { return p.probe.bytes == "M"; }))
        << p.probe.bytes.toHex().toStdString();

    // Once held, the line takes nothing, so the queue cannot drain.
    const QByteArray held = randomBytes(200000, 3);
    ASSERT_TRUE(writeAll(p.port, held, 1000));
    ASSERT_TRUE(waitUntil([&] { return p.port.PendingWriteBytes() > 0; }));
    EXPECT_TRUE(p.pty.readPeerAvailable().isEmpty());

    p.port.StopComm();
    ASSERT_TRUE(testsupport::waitForDeliveries(p.port));
    EXPECT_EQ(p.probe.hangups, 0);
    EXPECT_EQ(p.port.PendingWriteBytes(), 0);

    // Opened again (raw mode ends the hold): the line carries the new data
    // first, so nothing of the dropped queue went out after the stop.
    ASSERT_TRUE(p.port.StartComm());
    ASSERT_TRUE(p.port.WriteCommData("NEW", 3));
    EXPECT_EQ(p.pty.readPeer(3), "NEW");
}

TEST(SerialPort, FarSideClosingMidTransferGivesOneHangupRequest)
{
    OpenPort p;
    ASSERT_TRUE(p.port.StartComm());
    const QByteArray data = randomBytes(100000, 4);
    ASSERT_TRUE(writeAll(p.port, data, 512));
    EXPECT_FALSE(p.pty.readPeer(1000).isEmpty());
    p.pty.closePeer();

    ASSERT_TRUE(waitUntil([&] { return p.probe.hangups >= 1; }));
    EXPECT_EQ(p.probe.lastSender, &p.port);
    EXPECT_TRUE(p.port.IsOpen()); // the owner decides what a hang-up means
    p.port.StopComm();
    ASSERT_TRUE(testsupport::waitForDeliveries(p.port));
    EXPECT_EQ(p.probe.hangups, 1);
}
