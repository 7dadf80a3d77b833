// ctest-labels: threads
// A send on its own, against the simulated device: the wire form of the
// lines, the questions of a line-by-line send, the bounded backlog while
// the line is held, Stop, a lost device and a source that goes away. The
// source and the view are recorded.
#include "devices/comm_device.h"
#include "doubles/simulated_comm_device.h"
#include "serial/serial_port.h"
#include "support/transfer_fixture.h"
#include "support/wait.h"
#include "transfer/send_job.h"

#include <QTimer>
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <stdexcept>

using testsupport::programText;
using testsupport::Steps;
using testsupport::waitUntil;
using testsupport::wireForm;

namespace
{

// Lines handed out one by one, as an editor does.
class Lines : public SendSource
{
public:
    explicit Lines(QList<QByteArray> all) : lines(std::move(all)) {}
    // The lines of a CR-separated text.
    static Lines ofText(const QByteArray &crText) { return Lines(crText.split('\r')); }

    bool alive() const override { return isAlive; }
    qint64 totalChars() const override
    {
        qint64 n = 0;
        for (const QByteArray &l : lines)
            n += l.size();
        return n;
    }
    void begin() override
    {
        ++begun;
        taken = 0;
    }
    bool nextLine(QByteArray &line) override
    {
        if (whileTaking)
            whileTaking(taken);
        line = lines.value(taken);
        ++taken;
        return taken < lines.size();
    }
    void end() override { ++ended; }

    QList<QByteArray> lines;
    bool isAlive = true;
    qsizetype taken = 0;
    int begun = 0, ended = 0;
    std::function<void(qsizetype)> whileTaking;
};

class RecordedView : public SendView
{
public:
    void showTotal(qint64 chars) override
    {
        total = chars;
        sent = 0;
    }
    void showProgress(qint64 chars, const QByteArray &line) override
    {
        sent = chars;
        lastLine = line;
        if (whileShowing)
            whileShowing();
    }
    bool confirmNextLine() override
    {
        ++questions;
        if (whileAsking)
            whileAsking();
        if (answers.empty())
            return true;
        const bool ok = answers.front();
        answers.pop_front();
        return ok;
    }
    void stopped(const SendPosition &w) override
    {
        ++stops;
        where = w;
    }
    void portLost(const SendPosition &w) override
    {
        ++lost;
        where = w;
    }

    qint64 total = -1, sent = -1;
    QByteArray lastLine;
    int questions = 0, lost = 0, stops = 0;
    SendPosition where;
    std::deque<bool> answers;
    std::function<void()> whileAsking;
    std::function<void()> whileShowing;
};

class SendJobRun : public ::testing::Test
{
protected:
    SendJobRun()
    {
        port.setNewComport(QStringLiteral("SIM-SEND"));
        port.setBaudRate(BaudRateChoice::Baud256000);
        port.setDataBits(DataBitsChoice::Bits8);
        EXPECT_TRUE(port.StartComm());
    }
    // What reached the line once the port's queue is empty.
    QByteArray onLine()
    {
        EXPECT_TRUE(waitUntil([&] { return port.PendingWriteBytes() == 0; }));
        return sim->written();
    }

    std::shared_ptr<SimulatedCommDevice> sim = std::make_shared<SimulatedCommDevice>();
    CommDeviceRegistration registration{QStringLiteral("SIM-SEND"),
                                        SimulatedCommDevice::factoryFor(sim)};
    SerialPort port;
    RecordedView view;
    SendJob job;
};

TEST_F(SendJobRun, WholeTextGoesOutLineByLineWithCrLf)
{
    struct Case {
        const char *name;
        QList<QByteArray> lines;
        QByteArray wire;
        QByteArray lastLine;
    };
    QByteArray longLine(200001, 'X');
    for (qsizetype i = 0; i < longLine.size(); i += 1000)
        longLine[i] = char('0' + (i / 1000) % 10); // misplaced blocks would show
    const Case cases[] = {
        {"three lines",
         {"N10 G00 X0", "N20 G01 X5", "N30 M30"},
         "N10 G00 X0\r\nN20 G01 X5\r\nN30 M30\r\n",
         "N30 M30"},
        {"one empty line", {""}, "\r\n", ""},
        {"8-bit bytes",
         {QByteArray("N1 (\xe9\x00\x11\x13\xff)", 10), "N2"},
         QByteArray("N1 (\xe9\x00\x11\x13\xff)\r\nN2\r\n", 16),
         "N2"},
        // Lines longer than the port takes in one write, lines exactly
        // filling one write with their CR LF, and one byte past it.
        {"long lines",
         {"N1", longLine, QByteArray(65533, 'F'), QByteArray(65534, 'P'), "N5"},
         "N1\r\n" + longLine + "\r\n" + QByteArray(65533, 'F') + "\r\n" + QByteArray(65534, 'P') +
             "\r\nN5\r\n",
         "N5"},
    };
    job.stop(); // a Stop before the send does not hold it
    qsizetype before = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Lines source(c.lines);
        job.run(port, source, view, SendJob::Mode::Whole);
        const QByteArray got = onLine().mid(before);
        before += got.size();
        EXPECT_TRUE(got == c.wire) << got.size() << " bytes of " << c.wire.size();
        EXPECT_EQ(view.total, source.totalChars());
        EXPECT_EQ(view.sent, source.totalChars());
        EXPECT_EQ(view.lastLine, c.lastLine);
        EXPECT_EQ(source.begun, 1);
        EXPECT_EQ(source.ended, 1);
        EXPECT_FALSE(job.running());
    }
    EXPECT_EQ(view.questions, 0);
    EXPECT_EQ(view.lost, 0);
    EXPECT_TRUE(port.IsOpen());
}

TEST_F(SendJobRun, LineByLineAsksAfterEveryLineButTheLast)
{
    struct Case {
        const char *name;
        std::deque<bool> answers;
        QByteArray wire;
        int questions;
    };
    const Case cases[] = {
        {"OK to all", {true, true}, "N1\r\nN2\r\nN3\r\n", 2},
        {"Cancel first", {false}, "N1\r\n", 1},
        {"OK, then Cancel", {true, false}, "N1\r\nN2\r\n", 2},
    };
    qsizetype before = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Lines source({"N1", "N2", "N3"});
        view = RecordedView();
        view.answers = c.answers;
        // While each question is open the line before it is on the line
        // already, and shown.
        QList<QByteArray> onLineAtQuestion;
        QList<QByteArray> shownAtQuestion;
        view.whileAsking = [&] {
            const QByteArray due = QByteArray("N1\r\nN2\r\n").left(4 * (view.questions));
            waitUntil([&] { return sim->written().mid(before) == due; });
            onLineAtQuestion << sim->written().mid(before);
            shownAtQuestion << view.lastLine;
        };
        job.run(port, source, view, SendJob::Mode::LineByLine);
        const QByteArray got = onLine().mid(before);
        before += got.size();
        EXPECT_EQ(got, c.wire);
        EXPECT_EQ(view.questions, c.questions);
        for (qsizetype i = 0; i < onLineAtQuestion.size(); ++i) {
            EXPECT_EQ(onLineAtQuestion[i], QByteArray("N1\r\nN2\r\n").left(4 * (i + 1)));
            EXPECT_EQ(shownAtQuestion[i], "N" + QByteArray::number(i + 1));
        }
        EXPECT_EQ(source.ended, 1);
    }
}

// A machine holding the line while a long program is being sent.
class HeldSendJob : public SendJobRun
{
protected:
    HeldSendJob() : text(programText(40000)), source(Lines::ofText(text))
    {
        sim->setOutputHeld(true); // until the machine is ready
        steps.everyTick = [&] {
            maxPending = std::max(maxPending, port.PendingWriteBytes());
            quietTicks = source.taken == lastTaken ? quietTicks + 1 : 0;
            lastTaken = source.taken;
        };
        // Held: the backlog fills up to the limit and the send waits there,
        // taking no more lines for as long as the line stays held.
        steps.when(
            [&] {
                return quietTicks > 20 && port.PendingWriteBytes() > SendJob::kBacklogLimit / 2;
            },
            [&] { takenWhenHeld = source.taken; });
        steps.when([&] { return ++ticksHeld > 200; },
                   [&] { EXPECT_EQ(source.taken, takenWhenHeld); });
    }

    QByteArray text;
    Lines source;
    Steps steps;
    std::int64_t maxPending = 0;
    qsizetype takenWhenHeld = -1;
    qsizetype lastTaken = -1;
    int quietTicks = 0;
    int ticksHeld = 0;
};

TEST_F(HeldSendJob, WaitsWithABoundedBacklogAndDeliversAllWhenReleased)
{
    steps.when([] { return true; }, [&] { sim->setOutputHeld(false); });
    job.run(port, source, view, SendJob::Mode::Whole);
    ASSERT_TRUE(steps.done()) << steps.stepsRun();
    EXPECT_TRUE(onLine() == wireForm(text));
    // One block may be queued on top of a backlog just under the limit.
    EXPECT_LE(maxPending, SendJob::kBacklogLimit + 65535);
    EXPECT_EQ(view.sent, view.total);
    EXPECT_EQ(view.lost, 0);
}

TEST_F(HeldSendJob, StopEndsItAtOnceAndNoLineAfterItIsTaken)
{
    qint64 sentAtStop = -1;
    steps.when([] { return true; },
               [&] {
                   sentAtStop = view.sent;
                   job.stop();
               });
    job.run(port, source, view, SendJob::Mode::Whole);
    ASSERT_TRUE(steps.done()) << steps.stepsRun();
    EXPECT_FALSE(job.running());
    EXPECT_EQ(view.sent, sentAtStop);
    // The line taken when the Stop was seen is not sent.
    EXPECT_EQ(source.taken, takenWhenHeld + 1);
    EXPECT_EQ(source.ended, 1);
    EXPECT_EQ(view.lost, 0) << "a Stop is no lost port";
    EXPECT_EQ(view.stops, 1);
    // The port is its owner's to stop; what was queued is a beginning of
    // the program.
    sim->setOutputHeld(false);
    const QByteArray got = onLine();
    EXPECT_TRUE(wireForm(text).startsWith(got));
    EXPECT_LT(got.size(), wireForm(text).size());
}

TEST_F(HeldSendJob, ASourceGoneDuringTheSendIsNotUsedAnyFurther)
{
    steps.when([] { return true; }, [&] { source.isAlive = false; });
    job.run(port, source, view, SendJob::Mode::Whole);
    ASSERT_TRUE(steps.done()) << steps.stepsRun();
    EXPECT_EQ(source.taken, takenWhenHeld);
    EXPECT_EQ(source.ended, 0) << "a closed window is not coloured";
    EXPECT_FALSE(job.running());
    EXPECT_EQ(view.lost, 0);
}

TEST_F(SendJobRun, ALostDeviceEndsTheSendAndSaysSo)
{
    struct Case {
        const char *name;
        // When the device goes: while the send runs with the line held, or
        // once every line has been handed over but none has reached the
        // line (the writer then drops what it holds).
        bool afterTheLastLine;
    };
    for (const Case c : {Case{"mid-send", false}, Case{"after the last line", true}}) {
        SCOPED_TRACE(c.name);
        sim = std::make_shared<SimulatedCommDevice>();
        CommDeviceRegistration own(QStringLiteral("SIM-SEND-LOST"),
                                   SimulatedCommDevice::factoryFor(sim));
        port.StopComm();
        port.setNewComport(QStringLiteral("SIM-SEND-LOST"));
        ASSERT_TRUE(port.StartComm());
        sim->setOutputHeld(true);
        const QByteArray text = programText(c.afterTheLastLine ? 200 : 20000);
        Lines source = Lines::ofText(text);
        view = RecordedView();
        Steps steps;
        steps.when(
            [&] {
                return c.afterTheLastLine ? port.PendingWriteBytes() >= text.size()
                                          : port.PendingWriteBytes() >= SendJob::kBacklogLimit / 2;
            },
            [&] { sim->remove(); });
        job.run(port, source, view, SendJob::Mode::Whole);
        ASSERT_TRUE(steps.done());
        EXPECT_EQ(view.lost, 1);
        EXPECT_TRUE(sim->written().isEmpty());
        // Nothing reached the line, so nothing counts as sent, and a restart
        // begins with the first line.
        EXPECT_EQ(view.sent, 0);
        EXPECT_EQ(view.where.line, 0);
        EXPECT_EQ(view.where.chars, 0);
        EXPECT_EQ(view.where.totalChars, view.total);
        EXPECT_EQ(source.ended, 1);
        EXPECT_FALSE(job.running());
        if (!c.afterTheLastLine) {
            EXPECT_LT(view.sent, view.total);
        }
        port.StopComm();
    }
}

TEST_F(SendJobRun, AnErrorOfTheSourceOrTheViewEndsTheSendAndPassesOn)
{
    struct Case {
        const char *name;
        std::function<void(Lines &, RecordedView &)> arm;
    };
    const Case cases[] = {
        {"source",
         [](Lines &s, RecordedView &) {
             s.whileTaking = [](qsizetype n) {
                 if (n == 1)
                     throw std::runtime_error("gone");
             };
         }},
        {"question",
         [](Lines &, RecordedView &v) {
             v.whileAsking = [] { throw std::runtime_error("gone"); };
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Lines source({"N1", "N2", "N3"});
        c.arm(source, view);
        EXPECT_THROW(job.run(port, source, view, SendJob::Mode::LineByLine), std::runtime_error);
        EXPECT_EQ(source.ended, 1);
        EXPECT_FALSE(job.running());
    }
    // The next send works.
    Lines next({"M30"});
    view = RecordedView();
    const qsizetype before = onLine().size();
    job.run(port, next, view, SendJob::Mode::Whole);
    EXPECT_EQ(onLine().mid(before), "M30\r\n");
}

// The characters of the wire form `wire` (CR LF not counted), and the whole
// lines in it.
qint64 charsOnLine(const QByteArray &wire)
{
    const qint64 ends = wire.count("\r\n");
    return wire.size() - 2 * ends - (wire.endsWith('\r') ? 1 : 0);
}

// A UART's driver holding bytes that the line sends at its own pace: what
// the send shows must never run ahead of what reached the line, however
// far ahead the port was handed bytes.
class DriverHoldsBytes : public SendJobRun
{
protected:
    DriverHoldsBytes()
    {
        port.StopComm();
        port.setBaudRate(BaudRateChoice::Baud38400); // 3,840 characters a second
        EXPECT_TRUE(port.StartComm());
        sim->setDeviceBuffer(4096);
        sim->reportOutputQueue(true);
        view.whileShowing = [&] {
            // What the line has now, read after the count was made: the
            // count may lag behind it, never lead.
            const QByteArray wire = sim->written();
            const qint64 chars = charsOnLine(wire);
            if (view.sent > chars)
                ++ahead;
            if (view.sent > 0)
                ++shownWhileSending;
            maxLead = std::max(maxLead, view.sent - chars);
        };
    }

    int ahead = 0;
    int shownWhileSending = 0;
    qint64 maxLead = 0;
};

TEST_F(DriverHoldsBytes, TheCountFollowsTheLineNotTheHandOver)
{
    const QByteArray text = programText(400); // about 13 KB: 3.5 s of line
    Lines source = Lines::ofText(text);
    job.run(port, source, view, SendJob::Mode::Whole);
    EXPECT_EQ(ahead, 0) << "ahead of the line by up to " << maxLead;
    EXPECT_GT(shownWhileSending, 1);
    // The send ends once the line has everything, and shows all of it.
    EXPECT_EQ(sim->written(), wireForm(text));
    EXPECT_EQ(view.sent, view.total);
    EXPECT_EQ(view.lastLine, source.lines.last());
    EXPECT_EQ(view.lost + view.stops, 0);
}

TEST_F(DriverHoldsBytes, AStopSaysWhereTheLineGotTo)
{
    const QByteArray text = programText(400);
    Lines source = Lines::ofText(text);
    Steps steps;
    // Stop, as the window does: the send ends and the port closes, throwing
    // away what the driver still holds.
    steps.when([&] { return sim->writtenSize() > 3000; },
               [&] {
                   job.stop();
                   port.StopComm();
               });
    job.run(port, source, view, SendJob::Mode::Whole);
    ASSERT_TRUE(steps.done());
    EXPECT_EQ(ahead, 0) << "ahead of the line by up to " << maxLead;
    EXPECT_EQ(view.stops, 1);
    EXPECT_EQ(view.lost, 0);
    const QByteArray wire = sim->written();
    EXPECT_TRUE(wireForm(text).startsWith(wire));
    const SendPosition &where = view.where;
    EXPECT_EQ(where.chars, view.sent);
    EXPECT_LE(where.chars, charsOnLine(wire));
    EXPECT_EQ(where.totalChars, source.totalChars());
    ASSERT_GE(where.line, 1);
    EXPECT_LE(where.line, wire.count("\r\n"));
    // The line named is the last one whose characters are all counted, and
    // its block number is the one it begins with.
    qint64 through = 0;
    for (qint64 i = 0; i < where.line; ++i)
        through += source.lines[i].size();
    EXPECT_LE(through, where.chars);
    EXPECT_LE(where.chars, through + source.lines[where.line].size());
    EXPECT_EQ(where.blockNumber, source.lines[where.line - 1].left(7));
}

} // namespace
