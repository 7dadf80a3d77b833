// ctest-labels: threads
// The port component and its threads against the simulated device: how
// each failure ends a thread (trace lines, hang-up requests, state of the
// port afterwards, what becomes of queued data), the line-error
// descriptions, and the order of stop, line errors and data.
#include "devices/comm_device.h"
#include "doubles/simulated_comm_device.h"
#include "os/debug_output.h"
#include "serial/comm_trace.h"
#include "serial/reader_thread.h"
#include "serial/serial_port.h"
#include "support/port_probe.h"
#include "support/temp_dir.h"
#include "support/wait.h"

#include <QFile>
#include <cerrno>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/resource.h>
#include <system_error>
#include <unistd.h>

using testsupport::PortProbe;
using testsupport::waitForDeliveries;
using testsupport::waitUntil;

namespace
{

const QString kInvalidHandle = "The device is gone: unplugged, or its far side closed";

// The text comes from the C library instead of being spelled out here, so the expected lines
// follow the library's wording. Zero is passed too, for the zero-byte read, and gives whatever
// text the library has for it.
QString errorText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

QString traced(const QString &prefix, int err)
{
    return prefix + "system error \"" + errorText(err) + "\"";
}

// Collects trace and debugger lines from every thread. Lines are kept as
// deep copies: a Qt container shared between threads is safe, but its
// reference counting is invisible to ThreadSanitizer.
class Capture
{
public:
    // Both sinks hold a pointer to this object, so it must stay at the same address and outlive
    // their use. The destructor takes them out again.
    Capture()
    {
        SetTraceSink([this](const QString &line) { add(trace_, line); });
        setDebugOutputSink([this](const QString &line) { add(debug_, line); });
    }
    // The sinks go before the mutex and the vectors they write to are destroyed. Clearing the file
    // name keeps tracing from carrying over into the next test, whose temporary folder is a
    // different one.
    ~Capture()
    {
        SetTraceSink({});
        setDebugOutputSink({});
        SetTraceFileName({});
    }
    QStringList trace() const { return get(trace_); }
    QStringList debug() const { return get(debug_); }

private:
    // The conversion is done before the lock is taken, so threads that trace at the same moment
    // wait for each other just for the append.
    void add(std::vector<std::string> &lines, const QString &line)
    {
        std::string copy = line.toStdString();
        std::lock_guard lock(mutex_);
        lines.push_back(std::move(copy));
    }
    // Builds a fresh list under the lock, so callers get a snapshot they can search while the
    // port's threads go on adding lines. A test that waits for a line must therefore call trace()
    // again on each try, as the waitUntil conditions do.
    QStringList get(const std::vector<std::string> &lines) const
    {
        std::lock_guard lock(mutex_);
        QStringList list;
        for (const auto &line : lines)
            list << QString::fromStdString(line);
        return list;
    }
    mutable std::mutex mutex_;
    std::vector<std::string> trace_, debug_;
};

struct SimPort {
    std::shared_ptr<SimulatedCommDevice> sim = std::make_shared<SimulatedCommDevice>();
    CommDeviceRegistration registration{"SIM1", SimulatedCommDevice::factoryFor(sim)};
    testsupport::ScopedTempDir dir;
    SerialPort port;
    PortProbe probe{port};
    Capture capture;

    SimPort()
    {
        port.setNewComport("SIM1");
        // Constructing a port switches tracing off; switch it on after.
        SetTraceFileName(dir.filePath("trace.txt"));
    }

    // Stops the port and lets every notification its threads posted arrive.
    void stopAndDeliver()
    {
        port.StopComm();
        ASSERT_TRUE(waitForDeliveries(port));
    }
};

// Joins the blocks again so that a test can compare the whole stream, whatever the number of
// blocks it came in.
QByteArray bytesOf(const std::vector<QByteArray> &blocks)
{
    QByteArray all;
    for (const auto &b : blocks)
        all += b;
    return all;
}

} // namespace

// --- reader --------------------------------------------------------------

TEST(SerialReader, EachEndingGivesItsTraceAndItsNumberOfHangupRequests)
{
    struct Case {
        const char *name;
        std::function<void(SimulatedCommDevice &)> fault;
        int hangups;
        QString trace;
        // What the port then gives as the reason of its loss.
        QString reason;
        bool whileRunning = false;
    };
    const QString gone = QStringLiteral("the device is gone (Input/output error)");
    const QString ioError = QStringLiteral("Input/output error");
    const QString protocol = QStringLiteral("Protocol error");
    const Case cases[] = {
        {"device removed while running", [](SimulatedCommDevice &d) { d.remove(); }, 1,
         kInvalidHandle, gone, true},
        {"device gone before the reader started", [](SimulatedCommDevice &d) { d.remove(); }, 1,
         traced("Cannot watch the line for errors: ", EIO), ioError},
        {"zero-byte read", [](SimulatedCommDevice &d) { d.injectEndOfFile(); }, 1,
         traced("Reading stopped: ", 0), QStringLiteral("the line was hung up")},
        {"unexpected read error",
         [](SimulatedCommDevice &d) { d.failReads(CommStatus::Failed, EPROTO); }, 2,
         traced("Read failed: ", EPROTO), protocol},
        {"read reports the port closed",
         [](SimulatedCommDevice &d) { d.failReads(CommStatus::Gone, EIO); }, 1, kInvalidHandle,
         gone},
        {"wait fails", [](SimulatedCommDevice &d) { d.failInputWait(); }, 1,
         traced("Reader wait failed: ", EBADF),
         QStringLiteral("waiting for the device failed (Bad file descriptor)")},
        {"line errors cannot be switched on",
         [](SimulatedCommDevice &d) { d.failEnableLineErrors(EIO); }, 1,
         traced("Cannot watch the line for errors: ", EIO), ioError},
        {"error word cannot be read",
         [](SimulatedCommDevice &d) {
             d.failTakeLineErrors(CommStatus::Failed, EPROTO);
             d.injectLineError(CE_FRAME);
         },
         1, traced("Reading the line errors failed: ", EPROTO), protocol},
        {"error word: port closed",
         [](SimulatedCommDevice &d) {
             d.failTakeLineErrors(CommStatus::Gone, EIO);
             d.injectLineError(CE_FRAME);
         },
         1, kInvalidHandle, ioError},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SimPort p;
        if (!c.whileRunning)
            c.fault(*p.sim);
        ASSERT_TRUE(p.port.StartComm());
        if (c.whileRunning) {
            p.sim->injectBytes("ok");
            ASSERT_TRUE(waitUntil([&] { return p.probe.bytes == "ok"; }));
            c.fault(*p.sim);
        }
        ASSERT_TRUE(waitUntil([&] { return p.capture.trace().contains("Reader thread ending"); }));
        ASSERT_TRUE(waitUntil([&] { return p.probe.hangups >= c.hangups; }));
        // The thread has ended, the port stays open (degraded) until stopped.
        EXPECT_TRUE(p.port.IsOpen());
        EXPECT_TRUE(p.capture.trace().contains(c.trace))
            << p.capture.trace().join('\n').toStdString();
        EXPECT_EQ(p.port.LossReason().toStdString(), c.reason.toStdString());
        // The reader purges its input after tracing its shutting down.
        EXPECT_TRUE(waitUntil([&] { return p.sim->inputPurges() >= 1; }));
        p.stopAndDeliver();
        EXPECT_EQ(p.probe.hangups, c.hangups);
        EXPECT_EQ(p.probe.lastSender, &p.port);
        EXPECT_FALSE(p.port.IsOpen());
        // Kept after the stop, for the message that follows it.
        EXPECT_EQ(p.port.LossReason().toStdString(), c.reason.toStdString());
    }
}

TEST(SerialReader, StopWhileIdleEndsQuietlyWithTheDebuggerLine)
{
    SimPort p;
    ASSERT_TRUE(p.port.StartComm());
    p.stopAndDeliver();
    EXPECT_EQ(p.probe.hangups, 0);
    EXPECT_TRUE(p.capture.debug().contains("Time to Exit"));
    // The exit event is shared: once set for the reader, the writer ends too,
    // so its line may come before "Stopping the writer thread".
    const QStringList trace = p.capture.trace();
    const auto at = [&](const char *line) { return trace.indexOf(line); };
    ASSERT_GE(at("Stopping the port"), 0);
    EXPECT_LT(at("Stopping the port"), at("Stopping the reader thread"));
    EXPECT_LT(at("Stopping the reader thread"), at("Reader thread ending"));
    EXPECT_LT(at("Reader thread ending"), at("Stopping the writer thread"));
    EXPECT_LT(at("Stopping the reader thread"), at("Writer thread ending"));
    EXPECT_FALSE(trace.join('\n').contains("not exiting"));
}

TEST(SerialReader, AStopBeatsBytesAlreadyTakenFromTheDevice)
{
    SimPort p;
    // The reader takes these bytes and is held until the stop purges input:
    // the stop is then set, so the bytes must not be delivered.
    p.sim->holdReadsUntilPurge();
    p.sim->injectBytes("lost");
    ASSERT_TRUE(p.port.StartComm());
    // Without this wait the stop could come before the reader had asked for any bytes, and the
    // test would pass without reaching the case it is about.
    ASSERT_TRUE(waitUntil([&] { return p.sim->readEntered(); }));
    p.stopAndDeliver();
    EXPECT_TRUE(p.probe.blocks.empty());
    EXPECT_EQ(p.probe.hangups, 0);
}

TEST(SerialReader, ALineErrorPendingWithDataIsDeliveredFirst)
{
    SimPort p;
    p.sim->injectBytes("ab");
    // The error is injected after the data but before the start, so the reader finds both waiting
    // at once. The blocks must then show the description first, in one piece, and the data after
    // it byte by byte.
    p.sim->injectLineError(CE_FRAME | CE_OVERRUN);
    ASSERT_TRUE(p.port.StartComm());
    ASSERT_TRUE(waitUntil([&] { return p.probe.blocks.size() >= 3; }));
    // The wait accepts three or more blocks. This pins the number to three and ends the test
    // early, so the indexing below stays within the vector.
    ASSERT_EQ(p.probe.blocks.size(), 3u);
    EXPECT_EQ(p.probe.blocks[0], "CE_FRAME and CE_OVERRUN");
    EXPECT_EQ(p.probe.blocks[0].size(), 23);
    EXPECT_EQ(p.probe.blocks[1], "a");
    EXPECT_EQ(p.probe.blocks[2], "b");
    EXPECT_TRUE(p.probe.allTerminated);
    EXPECT_EQ(p.probe.hangups, 0);
}

TEST(SerialReader, LineErrorDescriptions)
{
    struct Case {
        std::uint32_t word;
        QByteArray text;
    };
    // Known bits are named in a fixed order and joined with " and ". All the bits without a name
    // of their own share one closing text, so a word with just CE_BREAK and one with just
    // CE_RXOVER read the same. Zero has its own text.
    const Case cases[] = {
        {0, "NULL Error"},
        {CE_FRAME | CE_OVERRUN, "CE_FRAME and CE_OVERRUN"},
        {CE_BREAK, "EV_ERR Unknown EvtMask"},
        {CE_RXPARITY, "CE_RXPARITY"},
        {CE_RXOVER, "EV_ERR Unknown EvtMask"},
        {CE_FRAME | CE_OVERRUN | CE_RXPARITY | CE_BREAK,
         "CE_FRAME and CE_OVERRUN and CE_RXPARITY and EV_ERR Unknown EvtMask"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DescribeLineErrors(c.word), c.text);
    // With every bit set the text is no longer than that of the last row: 8 + 5 + 10 + 5 + 11 + 5
    // + 22 = 66 characters, the fives being the " and " between the parts. The unnamed bits add
    // their text once, however many are set.
    EXPECT_EQ(DescribeLineErrors(0xFFFFFFFF).size(), 66);

    // Through the port, each reaches OnReceiveData as one block, like data.
    SimPort p;
    ASSERT_TRUE(p.port.StartComm());
    for (const Case &c : cases) {
        // Each word is awaited before the next is injected, so the last block surely belongs to
        // this row and two words cannot be pending together.
        const auto before = p.probe.blocks.size();
        p.sim->injectLineError(c.word);
        ASSERT_TRUE(waitUntil([&] { return p.probe.blocks.size() > before; }));
        EXPECT_EQ(p.probe.blocks.back(), c.text);
    }
    EXPECT_TRUE(p.probe.allTerminated);
    EXPECT_EQ(p.probe.hangups, 0);
}

// The counterpart of AStopBeatsBytesAlreadyTakenFromTheDevice: there the stop finds the bytes
// still in the reader's hands and they are dropped, here they were already posted and must arrive.
TEST(SerialReader, PostedDataStillArrivesAfterTheStop)
{
    SimPort p;
    p.sim->injectBytes("N1 G0");
    ASSERT_TRUE(p.port.StartComm());
    // Taken by the reader and posted, but not yet delivered: the main loop
    // has not run.
    ASSERT_TRUE(waitUntil([&] { return p.sim->readEntered(); }));
    p.port.StopComm();
    ASSERT_TRUE(waitForDeliveries(p.port));
    EXPECT_EQ(bytesOf(p.probe.blocks), "N1 G0");
    EXPECT_TRUE(p.probe.allBlocksOneByte());
}

TEST(SerialReader, WithoutAHandlerBlocksAreFreedAndAHangupChangesNothing)
{
    SimPort p;
    p.port.OnReceiveData = nullptr;
    p.port.OnRequestHangup = nullptr;
    p.sim->injectBytes("xyz");
    p.sim->injectEndOfFile();
    ASSERT_TRUE(p.port.StartComm());
    ASSERT_TRUE(waitUntil([&] { return p.capture.trace().contains("Reader thread ending"); }));
    ASSERT_TRUE(waitForDeliveries(p.port));
    EXPECT_TRUE(p.port.IsOpen());
    EXPECT_TRUE(p.port.WriteCommData("ok", 2));
    EXPECT_TRUE(waitUntil([&] { return p.sim->written() == "ok"; }));
}

TEST(SerialReader, AHangupRequestOfAnEarlierOpeningIsNotDelivered)
{
    SimPort p;
    p.sim->failEnableLineErrors(EIO);
    ASSERT_TRUE(p.port.StartComm());
    p.port.StopComm(); // the reader has posted its request by now
    p.sim->failEnableLineErrors(0);
    ASSERT_TRUE(p.port.StartComm());
    ASSERT_TRUE(waitForDeliveries(p.port));
    EXPECT_EQ(p.probe.hangups, 0);
    EXPECT_TRUE(p.capture.trace().contains(traced("Cannot watch the line for errors: ", EIO)));
}

// --- writer --------------------------------------------------------------

TEST(SerialWriter, EachEndingGivesItsTraceAndItsNumberOfHangupRequests)
{
    struct Case {
        const char *name;
        std::function<void(SimulatedCommDevice &)> fault;
        int hangups;
        QStringList trace;
        QString reason;
    };
    const Case cases[] = {
        {"write reports the port closed",
         [](SimulatedCommDevice &d) { d.failWrites(CommStatus::Gone, EIO); },
         0,
         {kInvalidHandle},
         QStringLiteral("the device is gone (Input/output error)")},
        {"write error",
         [](SimulatedCommDevice &d) { d.failWrites(CommStatus::Failed, ENOSPC); },
         1,
         {traced("Write failed: ", ENOSPC), "Writer giving up the port"},
         QStringLiteral("No space left on device")},
        {"wait for room fails",
         [](SimulatedCommDevice &d) {
             d.setOutputHeld(true);
             d.failOutputWait();
         },
         1,
         {traced("Writer wait failed: ", EBADF)},
         QStringLiteral("waiting for the device failed (Bad file descriptor)")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SimPort p;
        c.fault(*p.sim);
        ASSERT_TRUE(p.port.StartComm());
        ASSERT_TRUE(p.port.WriteCommData("G1", 2));
        // The writer traces its shutting down before it marks itself ended,
        // and drops what it held only after that, so that no one waiting for
        // the line sees nothing pending from a writer still alive: wait for
        // all three.
        ASSERT_TRUE(waitUntil([&] {
            return p.capture.trace().contains("Writer thread ending") && p.port.WriterEnded() &&
                   p.port.PendingWriteBytes() == 0;
        }));
        for (const QString &line : c.trace)
            EXPECT_TRUE(p.capture.trace().contains(line)) << line.toStdString();
        // Also where the writer asks for no hang-up: a send that sees it
        // end first still says why.
        EXPECT_EQ(p.port.LossReason().toStdString(), c.reason.toStdString());
        // The ended writer takes nothing more: the hand-off gives up at once
        // instead of retrying for ever.
        EXPECT_FALSE(p.port.WriteCommData("G2", 2));
        EXPECT_EQ(p.port.PendingWriteBytes(), 0);
        EXPECT_TRUE(p.port.IsOpen());
        p.stopAndDeliver();
        EXPECT_EQ(p.probe.hangups, c.hangups);
        EXPECT_TRUE(p.sim->written().isEmpty());
    }
}

TEST(SerialWriter, StopWhileOutputIsHeldPurgesAndDropsEveryQueuedBlockQuietly)
{
    SimPort p;
    p.sim->setOutputHeld(true); // CTS low
    p.port.setHandShaking(true);
    ASSERT_TRUE(p.port.StartComm());
    ASSERT_TRUE(p.port.WriteCommData("first", 5));
    ASSERT_TRUE(waitUntil([&] { return p.port.PendingWriteBytes() == 5; }));
    ASSERT_TRUE(p.port.WriteCommData("second", 6));
    ASSERT_TRUE(p.port.WriteCommData("third", 5));
    const int purgesBefore = p.sim->outputPurges();
    p.stopAndDeliver();
    EXPECT_GT(p.sim->outputPurges(), purgesBefore);
    EXPECT_EQ(p.probe.hangups, 0);
    EXPECT_FALSE(p.capture.trace().join('\n').contains("system error"));
    p.sim->setOutputHeld(false);
    EXPECT_TRUE(p.sim->written().isEmpty());
    EXPECT_EQ(p.port.PendingWriteBytes(), 0);
}

TEST(SerialWriter, BlocksGoOutInPostingOrderThroughShortWritesAndHolds)
{
    SimPort p;
    // At three bytes a write, even the shortest line, "N0 X0\r\n" with 7 bytes, takes three writes
    // (3 + 3 + 1). The writer has to carry on from where a short write ended, or bytes would be
    // lost or sent twice.
    p.sim->setWriteLimit(3);
    ASSERT_TRUE(p.port.StartComm());
    QByteArray expected;
    for (int i = 0; i < 500; ++i) {
        const QByteArray line =
            "N" + QByteArray::number(i) + " X" + QByteArray::number(i * 7) + "\r\n";
        expected += line;
        ASSERT_TRUE(
            p.port.WriteCommData(line.constData(), static_cast<std::uint16_t>(line.size())));
        // An empty block is accepted and must neither add bytes nor hold up the blocks behind it.
        ASSERT_TRUE(p.port.WriteCommData("", 0));
        if (i == 100)
            p.sim->setOutputHeld(true);
        if (i == 300)
            p.sim->setOutputHeld(false);
    }
    ASSERT_TRUE(waitUntil([&] { return p.sim->written().size() >= expected.size(); }));
    EXPECT_EQ(p.sim->written(), expected);
    EXPECT_TRUE(waitUntil([&] { return p.port.PendingWriteBytes() == 0; }));
}

TEST(SerialWriter, WritingWithoutAWriterIsRefusedAndTraced)
{
    SimPort p;
    EXPECT_FALSE(p.port.WriteCommData("x", 1));
    ASSERT_TRUE(p.port.StartComm());
    p.port.StopComm();
    EXPECT_FALSE(p.port.WriteCommData("x", 1));
    EXPECT_EQ(p.capture.trace().count("No writer thread"), 2);
}

// --- the component -------------------------------------------------------

TEST(SerialPortSetup, PropertiesBecomeTheLineSettingsTheDeviceIsGiven)
{
    struct Case {
        const char *name;
        std::function<void(SerialPort &)> set;
        CommState expected; // from a device at 9600 8N1 without flow control
        bool accepted;
    };
    const CommState device{9600, 8, NOPARITY, ONESTOPBIT, false, RTS_CONTROL_ENABLE};
    auto with = [&](auto change) {
        CommState s = device;
        change(s);
        return s;
    };
    const Case cases[] = {
        {"defaults: 110 baud, 4 bits keeps the size", [](SerialPort &) {}, with([](CommState &s) {
             s.baudRate = 110;
             s.byteSize = 4;
         }),
         true},
        {"256000 7E2 with handshaking",
         [](SerialPort &t) {
             t.setBaudRate(BaudRateChoice::Baud256000);
             t.setDataBits(DataBitsChoice::Bits7);
             t.setParity(ParityChoice::Even);
             t.setStopBits(StopBitsChoice::Two);
             t.setHandShaking(true);
         },
         CommState{256000, 7, EVENPARITY, TWOSTOPBITS, true, RTS_CONTROL_HANDSHAKE}, true},
        {"14400 5M1.5",
         [](SerialPort &t) {
             t.setBaudRate(BaudRateChoice::Baud14400);
             t.setDataBits(DataBitsChoice::Bits5);
             t.setParity(ParityChoice::Mark);
             t.setStopBits(StopBitsChoice::OneAndHalf);
         },
         CommState{14400, 5, MARKPARITY, ONE5STOPBITS, false, RTS_CONTROL_ENABLE}, true},
        {"empty selections keep rate and size, parity and stop bits are refused",
         [](SerialPort &t) {
             t.setBaudRateOrdinal(-1);
             t.setDataBitsOrdinal(-1);
             t.setParityOrdinal(-1);
             t.setStopBitsOrdinal(-1);
         },
         with([](CommState &s) {
             s.parity = 255;
             s.stopBits = 255;
         }),
         false},
        {"128000 8N1",
         [](SerialPort &t) {
             t.setBaudRate(BaudRateChoice::Baud128000);
             t.setDataBits(DataBitsChoice::Bits8);
         },
         with([](CommState &s) { s.baudRate = 128000; }), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SimPort p;
        p.sim->setLineState(device);
        c.set(p.port);
        ASSERT_TRUE(p.port.StartComm());
        ASSERT_EQ(p.sim->offeredStates().size(), 1u);
        EXPECT_EQ(p.sim->offeredStates().front(), c.expected);
        CommState line = p.sim->lineState();
        if (!c.accepted) {
            EXPECT_EQ(line, device);
        }
        p.port.StopComm();
    }
}

TEST(SerialPortSetup, FlowControlWithoutHandshakingStaysAsTheDeviceHasIt)
{
    SimPort p;
    p.port.setHandShaking(true);
    ASSERT_TRUE(p.port.StartComm());
    p.port.StopComm();
    p.port.setHandShaking(false);
    ASSERT_TRUE(p.port.StartComm());
    // The device keeps the flow control given to it by the first opening. Switching handshaking
    // off does not clear it, so the second offer still carries both fields.
    const CommState second = p.sim->offeredStates().back();
    EXPECT_TRUE(second.outxCtsFlow);
    EXPECT_EQ(second.rtsControl, RTS_CONTROL_HANDSHAKE);
}

TEST(SerialPortSetup, StartOnAnOpenPortRaisesAndLeavesItAlone)
{
    SimPort p;
    ASSERT_TRUE(p.port.StartComm());
    EXPECT_THROW(p.port.StartComm(), PortStartError);
    p.sim->injectBytes("z");
    ASSERT_TRUE(waitUntil([&] { return p.probe.bytes == "z"; }));
    EXPECT_EQ(p.sim->offeredStates().size(), 1u);
}

namespace
{

// Lowers the descriptor limit so that only `spare` more descriptors can be
// created, and restores it when destroyed.
class DescriptorLimit
{
public:
    explicit DescriptorLimit(int spare)
    {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        // New descriptors take the lowest free numbers. Find the spare+1
        // lowest free ones; a limit at the last leaves exactly `spare`.
        std::vector<int> probes;
        for (int i = 0; i <= spare; ++i)
            probes.push_back(::dup(0));
        // Closed only after all of them were taken. Closing each one at once would hand out the
        // same lowest number every time.
        for (int fd : probes)
            ::close(fd);
        rlimit lower = saved_;
        // The limit is one above the highest number allowed. If 5 and 7 are the lowest free
        // numbers and spare is 1, the limit becomes 7: 5 can still be created, 7 cannot.
        // Descriptors already open above the limit go on working. Only the soft limit is lowered,
        // so the destructor may raise it again without privileges.
        lower.rlim_cur = static_cast<rlim_t>(probes.back());
        ::setrlimit(RLIMIT_NOFILE, &lower);
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

private:
    rlimit saved_{};
};

} // namespace

// One full run before the limit: the sanitizers' runtime checks need
// descriptors of their own the first time they meet a type, and must not
// run out of them inside the limited part.
void warmUp(SimPort &p)
{
    ASSERT_TRUE(p.port.StartComm());
    p.sim->injectBytes("w");
    ASSERT_TRUE(waitUntil([&] { return p.probe.bytes == "w"; }));
    p.port.StopComm();
    p.probe.bytes.clear();
    p.probe.blocks.clear();
    // The errors the limited part raises and catches.
    try {
        throw std::system_error(EMFILE, std::generic_category());
    } catch (const std::system_error &e) {
        EXPECT_EQ(e.code().value(), EMFILE);
    }
    try {
        throw PortStartError("warm-up");
    } catch (const PortStartError &e) {
        EXPECT_EQ(e.message(), "warm-up");
    }
}

// Whichever of the port's events (the exit event; with software
// handshaking the pacing's three events) the kernel refuses,
// the trace gives the kernel's own reason, not whatever a later call left.
TEST(SerialPortSetup, NoExitEventLeavesThePortClosedWithAFalseResult)
{
    struct Case {
        const char *name;
        int spare;
        bool softHandShaking;
    };
    const Case cases[] = {
        {"exit event", 0, false},
        {"first pacing event", 1, true},
        {"last pacing event", 3, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SimPort p;
        p.port.setSoftHandShaking(c.softHandShaking);
        warmUp(p);
        {
            DescriptorLimit limit(c.spare);
            EXPECT_FALSE(p.port.StartComm());
        }
        EXPECT_FALSE(p.port.IsOpen());
        EXPECT_TRUE(p.capture.trace().contains(traced("Cannot create an event: ", EMFILE)))
            << p.capture.trace().join('\n').toStdString();
        EXPECT_TRUE(p.port.StartComm()) << "the device was released";
        p.port.StopComm();
    }
}

TEST(SerialPortSetup, AThreadThatCannotBeCreatedLeavesThePortOpenAndDegraded)
{
    struct Case {
        int spare;
        QString message;
        bool readerRuns;
    };
    const Case cases[] = {
        {1, "Unable to create Read thread", false},
        {2, "Unable to create Write thread", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        SimPort p;
        warmUp(p);
        {
            DescriptorLimit limit(c.spare);
            try {
                p.port.StartComm();
                ADD_FAILURE() << "StartComm did not raise";
            } catch (const PortStartError &e) {
                EXPECT_EQ(e.message(), c.message);
            }
        }
        EXPECT_TRUE(p.port.IsOpen());
        EXPECT_TRUE(p.capture.trace().contains(traced(c.message + ": ", EMFILE)));
        EXPECT_FALSE(p.port.WriteCommData("x", 1));
        p.sim->injectBytes("r");
        if (c.readerRuns) {
            EXPECT_TRUE(waitUntil([&] { return p.probe.bytes == "r"; }));
        }
        EXPECT_THROW(p.port.StartComm(), PortStartError);
        p.stopAndDeliver();
        EXPECT_FALSE(p.port.IsOpen());
        EXPECT_EQ(p.probe.hangups, 0);
    }
}

// --- tracing ---------------------------------------------------------------

TEST(SerialTrace, WithoutATraceFileNothingIsTraced)
{
    SimPort p;
    // SimPort has just switched tracing on, so it is switched off again here. The trace file must
    // not exist afterwards either: naming it does not create it, only a traced line does.
    SetTraceFileName({});
    p.sim->remove();
    ASSERT_TRUE(p.port.StartComm());
    ASSERT_TRUE(waitUntil([&] { return p.probe.hangups == 1; }));
    p.stopAndDeliver();
    EXPECT_TRUE(p.capture.trace().isEmpty());
    EXPECT_FALSE(QFile::exists(p.dir.filePath("trace.txt")));
}

TEST(SerialTrace, LinesGoToTheTraceFileAndLongLinesAreCut)
{
    SimPort p;
    ASSERT_TRUE(p.port.StartComm());
    p.port.StopComm();
    TraceError(EIO, QString(5000, 'p') + "%s%n");
    QFile f(p.dir.filePath("trace.txt"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    EXPECT_TRUE(lines.contains("Stopping the port"));
    EXPECT_TRUE(lines.contains("Writer thread ending"));
    EXPECT_EQ(p.capture.trace().last().size(), 4095);
    EXPECT_TRUE(lines.contains(QString(4095, 'p').toLatin1()));
    // A new port switches tracing off again.
    SerialPort another;
    EXPECT_TRUE(TraceFileName().isEmpty());
}
