// The relay capture: the bytes each relay port read, byte for byte, and a
// timeline of every read and line event in time order across both ports,
// whose offsets and counts add up to the files; a capture that cannot keep
// up or fills the disk ends on a whole record and says what it holds.
#include "doubles/simulated_comm_device.h"
#include "monitor/monitor_window.h"
#include "os/app_error.h"
#include "serial/read_tap.h"
#include "serial/serial_port.h"
#include "shell/main_window.h"
#include "support/named.h"
#include "support/port_probe.h"
#include "support/relay_data.h"
#include "support/relay_fixture.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "transfer/relay_capture.h"
#include "widgets/flat_button.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <random>
#include <sys/mount.h>
#include <thread>

using testsupport::named;

using namespace testsupport;

namespace
{

struct Entry {
    qint64 us = 0;
    int side = 0; // 0: 1>2, 1: 2>1
    bool data = false;
    qint64 count = 0, offset = 0;
    QByteArray bytes;
    QByteArray event; // "framing-error overrun", "port-lost", ...
};

// A capture folder read back and checked as a whole: every line of the
// timeline whole and well formed, times never going back, each side's
// records following one another through its .bin file to its very end,
// and the hex and printable columns saying what the .bin file holds.
struct Capture {
    QByteArray bin[2];
    std::vector<Entry> entries;
    QStringList faults;

    explicit Capture(const QString &folder)
    {
        bin[0] = readFile(QDir(folder).filePath("first.bin"));
        bin[1] = readFile(QDir(folder).filePath("second.bin"));
        const QByteArray text = readFile(QDir(folder).filePath("timeline.txt"));
        if (!text.startsWith("# kescomm relay capture"))
            faults << "no header";
        if (!text.endsWith('\n'))
            faults << "the timeline ends inside a line";
        qint64 next[2] = {0, 0};
        qint64 last = -1;
        int lineNo = 0;
        for (const QByteArray &line : text.split('\n')) {
            ++lineNo;
            if (line.isEmpty() || line.startsWith('#'))
                continue;
            const QList<QByteArray> f = line.split(' ');
            Entry e;
            bool ok = f.size() >= 4;
            if (ok) {
                e.us = f[0].toLongLong(&ok);
                ok = ok && f[0].size() >= 12;
            }
            if (ok && (f[1] == "1>2" || f[1] == "2>1"))
                e.side = f[1] == "2>1";
            else
                ok = false;
            if (ok && f[2] == "data") {
                e.data = true;
                ok = f.size() >= 7 && f[4].startsWith('@');
                if (ok) {
                    e.count = f[3].toLongLong(&ok);
                    e.offset = ok ? f[4].mid(1).toLongLong(&ok) : 0;
                    e.bytes = QByteArray::fromHex(f[5]);
                    ok = ok && e.bytes.size() == e.count && f[5].size() == 2 * e.count;
                    // The printable column holds blanks of its own.
                    const QByteArray shown = line.mid(line.indexOf(" |") + 2);
                    QByteArray want;
                    for (const char c : e.bytes)
                        want += (uchar(c) >= 0x20 && uchar(c) < 0x7f) ? c : '.';
                    ok = ok && shown == want + "|";
                }
            } else if (ok && f[2] == "event") {
                e.event = f.mid(3).join(' ');
            } else {
                ok = false;
            }
            if (!ok) {
                faults << QString("line %1 malformed: %2").arg(lineNo).arg(QString(line.left(80)));
                continue;
            }
            if (e.us < last)
                faults << QString("line %1 goes back in time").arg(lineNo);
            last = e.us;
            if (e.data) {
                if (e.offset != next[e.side])
                    faults << QString("line %1: offset %2, expected %3")
                                  .arg(lineNo)
                                  .arg(e.offset)
                                  .arg(next[e.side]);
                else if (bin[e.side].mid(e.offset, e.count) != e.bytes)
                    faults << QString("line %1: the bytes differ from the .bin file").arg(lineNo);
                next[e.side] = e.offset + e.count;
            }
            entries.push_back(e);
        }
        for (int side = 0; side < 2; ++side) {
            if (next[side] != bin[side].size())
                faults << QString("side %1: the records add up to %2 of %3 bytes")
                              .arg(side)
                              .arg(next[side])
                              .arg(bin[side].size());
        }
    }

    // The events and the data of one side, in order: "data:AB" or the event.
    QStringList story(int side) const
    {
        QStringList out;
        for (const Entry &e : entries) {
            if (e.side != side)
                continue;
            if (e.data && !out.isEmpty() && out.back().startsWith("data:"))
                out.back() += QString::fromLatin1(e.bytes); // one read or several
            else
                out << (e.data ? "data:" + QString::fromLatin1(e.bytes) : QString(e.event));
        }
        return out;
    }
};

TEST(RelayCaptureFiles, TwoReadersAtOnceComeOutInTimeOrderAndAddUp)
{
    ScopedTempDir dir;
    QByteArray fed[2];
    {
        RelayCapture capture(dir.path());
        std::thread readers[2];
        for (int side = 0; side < 2; ++side) {
            readers[side] = std::thread([&, side] {
                const std::shared_ptr<ReadTap> tap = capture.tap(RelayCapture::Side(side));
                std::mt19937 rng(side + 1);
                for (int i = 0; i < 3000; ++i) {
                    const QByteArray block = randomBytes(1 + rng() % 300, rng());
                    tap->received(reinterpret_cast<const std::uint8_t *>(block.constData()),
                                  std::size_t(block.size()));
                    fed[side] += block;
                    if (i % 500 == 0)
                        tap->lineErrors(CE_FRAME);
                }
            });
        }
        for (std::thread &t : readers)
            t.join();
        capture.end();
        EXPECT_TRUE(capture.ended());
        EXPECT_EQ(capture.held(RelayCapture::First), fed[0].size());
        EXPECT_EQ(capture.held(RelayCapture::Second), fed[1].size());
    }
    const Capture c(dir.path());
    EXPECT_TRUE(c.faults.isEmpty()) << c.faults.join('\n').toStdString();
    EXPECT_TRUE(c.bin[0] == fed[0]);
    EXPECT_TRUE(c.bin[1] == fed[1]);
    int events = 0, sides[2] = {0, 0};
    for (const Entry &e : c.entries) {
        events += e.event == "framing-error";
        sides[e.side] += e.data;
    }
    EXPECT_EQ(events, 12);
    EXPECT_EQ(sides[0], 3000);
    EXPECT_EQ(sides[1], 3000);
}

TEST(RelayCaptureFiles, AQueueBeyondItsBudgetEndsTheCaptureAndSaysWhatItHolds)
{
    ScopedTempDir dir;
    RelayCapture capture(dir.path(), 1000);
    QStringList told;
    capture.OnFailed = [&](const QString &message) { told << message; };
    const QByteArray first(500, 'a'), tooMuch(2000, 'b');
    const auto bytes = [](const QByteArray &b) {
        return reinterpret_cast<const std::uint8_t *>(b.constData());
    };
    capture.tap(RelayCapture::First)->received(bytes(first), 500);
    // More than the whole budget at once: the disk cannot be keeping up.
    capture.tap(RelayCapture::Second)->received(bytes(tooMuch), 2000);
    capture.tap(RelayCapture::First)->received(bytes(first), 500);
    ASSERT_TRUE(waitUntil([&] { return !told.isEmpty(); }));
    EXPECT_TRUE(capture.ended());
    EXPECT_EQ(told, QStringList({"The relay capture in " + dir.path() +
                                 " has ended: the disk could not keep up. It holds 500 bytes: "
                                 "500 from the First port and 0 from the Second."}));
    const Capture c(dir.path());
    EXPECT_TRUE(c.faults.isEmpty()) << c.faults.join('\n').toStdString();
    EXPECT_EQ(c.bin[0], first);
    EXPECT_TRUE(c.bin[1].isEmpty());
}

// A tmpfs of its own for a folder, when the test may mount one.
class SmallDisk
{
public:
    SmallDisk(const QString &path, const char *size) : path_(path)
    {
        QDir().mkpath(path_);
        const QByteArray options = QByteArray("size=") + size;
        mounted_ =
            ::mount("tmpfs", path_.toLocal8Bit().constData(), "tmpfs", 0, options.constData()) == 0;
        error_ = mounted_ ? 0 : errno;
    }
    ~SmallDisk()
    {
        if (mounted_)
            ::umount2(path_.toLocal8Bit().constData(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    int error() const { return error_; }

private:
    QString path_;
    bool mounted_ = false;
    int error_ = 0;
};

TEST(RelayCaptureFiles, AFullDiskEndsTheCaptureOnWholeRecords)
{
    ScopedTempDir dir;
    const QString folder = dir.filePath("small");
    SmallDisk disk(folder, "512k");
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(disk.error());
    RelayCapture capture(folder);
    QStringList told;
    capture.OnFailed = [&](const QString &message) { told << message; };
    std::mt19937 rng(7);
    for (int i = 0; i < 5000 && !capture.ended(); ++i) {
        const QByteArray block = randomBytes(1 + rng() % 200, rng());
        capture.tap(RelayCapture::Side(i % 2))
            ->received(reinterpret_cast<const std::uint8_t *>(block.constData()),
                       std::size_t(block.size()));
        if (i % 50 == 0)
            QCoreApplication::processEvents(); // as the main loop runs meanwhile
    }
    ASSERT_TRUE(waitUntil([&] { return !told.isEmpty(); }));
    ASSERT_EQ(told.size(), 1);
    const qint64 held = capture.held(RelayCapture::First) + capture.held(RelayCapture::Second);
    EXPECT_TRUE(told[0].startsWith("The relay capture in " + folder +
                                   " has ended: No space left on device. It holds " +
                                   QString::number(held) + " bytes: "))
        << told[0].toStdString();
    EXPECT_GT(held, 0);
    const Capture c(folder);
    EXPECT_TRUE(c.faults.isEmpty()) << c.faults.join('\n').toStdString();
    EXPECT_EQ(c.bin[0].size() + c.bin[1].size(), held);
}

TEST(RelayCaptureFiles, AFolderThatCannotBeWrittenIsRefused)
{
    ScopedTempDir dir;
    const QString missing = dir.filePath("no such folder");
    try {
        RelayCapture capture(missing);
        ADD_FAILURE() << "captured";
    } catch (const AppError &e) {
        EXPECT_EQ(e.message(), "Cannot capture to " + missing);
        EXPECT_FALSE(e.detail().isEmpty());
    }
}

// A port on a simulated device, for what a capture hears of a device.
struct SimulatedPort {
    ScopedTempDir dir;
    std::shared_ptr<SimulatedCommDevice> sim = std::make_shared<SimulatedCommDevice>();
    CommDeviceRegistration registration{"SIMCAP", SimulatedCommDevice::factoryFor(sim)};
    SerialPort port;
    PortProbe probe{port};
    SimulatedPort() { port.setNewComport("SIMCAP"); }
};

// Line events as the device reports them, between the data they came
// with, and the port's life around them.
TEST(RelayCaptureFiles, LineEventsFromTheDeviceAreRecordedInOrderWithTheData)
{
    SimulatedPort s;
    {
        RelayCapture capture(s.dir.path());
        s.port.SetReadTap(capture.tap(RelayCapture::Second));
        ASSERT_TRUE(s.port.StartComm());
        const auto delivered = [&](qsizetype n) {
            return waitUntil([&] { return s.probe.bytes.size() >= n; });
        };
        s.sim->injectBytes("AB");
        ASSERT_TRUE(delivered(2));
        s.sim->injectLineError(CE_FRAME | CE_OVERRUN);
        ASSERT_TRUE(delivered(2 + 23));
        s.sim->injectLineError(CE_BREAK);
        ASSERT_TRUE(delivered(25 + 22));
        s.sim->injectLineError(CE_RXPARITY);
        ASSERT_TRUE(delivered(47 + 11));
        s.sim->injectBytes(QByteArray("\0C", 2));
        ASSERT_TRUE(delivered(60));
        s.sim->remove();
        ASSERT_TRUE(waitUntil([&] { return s.probe.hangups > 0; }));
        s.port.StopComm();
        s.port.SetReadTap(nullptr);
        capture.end();
    }
    const Capture c(s.dir.path());
    EXPECT_TRUE(c.faults.isEmpty()) << c.faults.join('\n').toStdString();
    EXPECT_EQ(c.story(1), QStringList({"port-opened", "data:AB", "framing-error overrun", "break",
                                       "parity-error", QString::fromLatin1("data:\0C", 7),
                                       "port-lost", "port-closed"}));
    EXPECT_TRUE(c.story(0).isEmpty());
    EXPECT_EQ(c.bin[1], QByteArray("AB\0C", 4));
}

// Passes everything on to the capture's tap and counts the modem reports,
// so a test can wait for the reader to have looked.
class CountingTap final : public ReadTap
{
public:
    explicit CountingTap(std::shared_ptr<ReadTap> inner) : inner_(std::move(inner)) {}
    void received(const std::uint8_t *bytes, std::size_t count) noexcept override
    {
        inner_->received(bytes, count);
    }
    void lineErrors(std::uint32_t errors) noexcept override { inner_->lineErrors(errors); }
    void portEvent(PortEvent event) noexcept override { inner_->portEvent(event); }
    void modemLines(std::uint32_t lines, std::uint32_t changed,
                    std::uint64_t pulses) noexcept override
    {
        inner_->modemLines(lines, changed, pulses);
        ++modemReports;
    }
    std::atomic<int> modemReports{0};

private:
    std::shared_ptr<ReadTap> inner_;
};

// The modem lines as they were when the capture began, then each change
// (and the pulses the driver counted but no look caught), between the data.
TEST(RelayCaptureFiles, ModemLineChangesAreRecordedInOrderWithTheData)
{
    SimulatedPort s;
    {
        RelayCapture capture(s.dir.path());
        auto tap = std::make_shared<CountingTap>(capture.tap(RelayCapture::First));
        s.port.SetReadTap(tap);
        s.sim->setModemStatus(MS_CTS_ON | MS_DSR_ON);
        ASSERT_TRUE(s.port.StartComm());
        const auto reports = [&](int n) {
            return waitUntil([&] { return tap->modemReports >= n; });
        };
        ASSERT_TRUE(reports(1));
        s.sim->injectBytes("AB");
        ASSERT_TRUE(waitUntil([&] { return s.probe.bytes.size() >= 2; }));
        s.sim->setModemStatus(MS_DSR_ON, 1);
        ASSERT_TRUE(reports(2));
        // Three changes counted, one of them seen (DCD): the ring that came
        // and went twice in between shows as pulses.
        s.sim->setModemStatus(MS_DSR_ON | MS_RLSD_ON, 4);
        ASSERT_TRUE(reports(3));
        s.sim->injectBytes("C");
        ASSERT_TRUE(waitUntil([&] { return s.probe.bytes.size() >= 3; }));
        s.port.StopComm();
        s.port.SetReadTap(nullptr);
        capture.end();
        EXPECT_EQ(tap->modemReports, 3) << "no report without a change";
    }
    const Capture c(s.dir.path());
    EXPECT_TRUE(c.faults.isEmpty()) << c.faults.join('\n').toStdString();
    EXPECT_EQ(c.story(0),
              QStringList({"port-opened", "modem-lines cts=on dsr=on dcd=off ri=off", "data:AB",
                           "modem-lines cts=off dsr=on dcd=off ri=off changed=cts",
                           "modem-lines cts=off dsr=on dcd=on ri=off changed=dcd pulses=2",
                           "data:C", "port-closed"}));
}

// Through the program: the Setup entry, two pty pairs, both far devices
// sending at once.
class RelayCaptureRun : public RelayFixture
{
protected:
    QAction *entry() const { return named<QAction>(mainForm(), "CaptureRelay1"); }
    void choose(const QString &folder)
    {
        dialogs.folderNames.push_back(folder);
        entry()->trigger();
    }

    // Sends `toB` from the first device and `toA` from the second, both at
    // once, and reads at each far end until all has come.
    void relayBothWays(const QByteArray &toB, const QByteArray &toA)
    {
        QByteArray atB, atA;
        std::atomic<int> done{0};
        std::thread sendA([&] {
            a->writePeer(toB, std::chrono::seconds(60));
            ++done;
        });
        std::thread sendB([&] {
            b->writePeer(toA, std::chrono::seconds(60));
            ++done;
        });
        std::thread readB([&] {
            atB = b->readPeer(toB.size(), std::chrono::seconds(60));
            ++done;
        });
        std::thread readA([&] {
            atA = a->readPeer(toA.size(), std::chrono::seconds(60));
            ++done;
        });
        const bool finished = waitUntil([&] { return done == 4; }, std::chrono::seconds(70));
        for (std::thread *t : {&sendA, &sendB, &readB, &readA})
            t->join();
        ASSERT_TRUE(finished);
        ASSERT_TRUE(atB == toB) << atB.size() << " of " << toB.size();
        ASSERT_TRUE(atA == toA) << atA.size() << " of " << toA.size();
    }
};

TEST_F(RelayCaptureRun, HoldsExactlyWhatEachPortReceived)
{
    startWithPorts();
    ASSERT_TRUE(startMonitor(firstMonitor()));
    ASSERT_TRUE(startMonitor(secondMonitor()));
    const QString folder = dir.filePath("evidence");
    QDir().mkpath(folder);
    choose(folder);
    ASSERT_TRUE(entry()->isChecked());
    EXPECT_EQ(entry()->text(), "Capture relay...");
    ASSERT_EQ(dialogs.shown.back().kind, "folder");

    const QByteArray toB = randomBytes(300000, 11), toA = randomBytes(300000, 12);
    relayBothWays(toB, toA);
    entry()->trigger(); // ends it
    EXPECT_FALSE(entry()->isChecked());
    EXPECT_EQ(mainForm()->monitors().Capture(), nullptr);

    const Capture c(folder);
    EXPECT_TRUE(c.faults.isEmpty()) << c.faults.join('\n').toStdString();
    EXPECT_TRUE(c.bin[0] == toB) << c.bin[0].size() << " of " << toB.size();
    EXPECT_TRUE(c.bin[1] == toA) << c.bin[1].size() << " of " << toA.size();
    // Both ports were open when it began, and both directions interleave.
    EXPECT_EQ(c.story(0).first(), "port-open");
    EXPECT_EQ(c.story(1).first(), "port-open");
    // How finely they interleave is the scheduler's business (a busy
    // machine lets one reader run ahead); that they do, in one time order
    // (checked by Capture), is the capture's.
    int switches = 0;
    for (std::size_t i = 1; i < c.entries.size(); ++i)
        switches += c.entries[i].side != c.entries[i - 1].side;
    EXPECT_GE(switches, 3) << "the two directions in one time order";
}

TEST_F(RelayCaptureRun, StartedAndEndedWhileTheRelayRunsHoldsTheStretchBetween)
{
    startWithPorts();
    ASSERT_TRUE(startMonitor(firstMonitor()));
    ASSERT_TRUE(startMonitor(secondMonitor()));
    const QByteArray before = randomBytes(20000, 21), during = randomBytes(50000, 22),
                     after = randomBytes(20000, 23);
    relayBothWays(before, after);
    const QString folder = dir.filePath("stretch");
    QDir().mkpath(folder);
    choose(folder);
    ASSERT_TRUE(entry()->isChecked());
    // Every byte a far end has got was read, and so captured, before it
    // was forwarded: what arrives in between is exactly what is held.
    relayBothWays(during, during);
    entry()->trigger();
    ASSERT_FALSE(entry()->isChecked());
    relayBothWays(after, before);
    {
        const Capture c(folder);
        EXPECT_TRUE(c.faults.isEmpty()) << c.faults.join('\n').toStdString();
        EXPECT_TRUE(c.bin[0] == during) << c.bin[0].size() << " of " << during.size();
        EXPECT_TRUE(c.bin[1] == during) << c.bin[1].size() << " of " << during.size();
    }

    // Again into the same folder, replacing it once asked; a monitor
    // stopped meanwhile shows as its port's closing.
    dialogs.answers.push_back(DialogAnswer::Ok);
    choose(folder);
    ASSERT_TRUE(entry()->isChecked());
    EXPECT_EQ(dialogs.texts("okcancel"),
              QStringList({folder + " holds a relay capture already. Replace it?"}));
    secondMonitor()->StopButton->click();
    entry()->trigger();
    const Capture c(folder);
    EXPECT_TRUE(c.faults.isEmpty()) << c.faults.join('\n').toStdString();
    EXPECT_EQ(c.story(0), QStringList({"port-open"}));
    EXPECT_EQ(c.story(1), QStringList({"port-open", "port-closed"}));
    EXPECT_TRUE(c.bin[0].isEmpty() && c.bin[1].isEmpty());
}

TEST_F(RelayCaptureRun, ACancelledFolderDialogCapturesNothing)
{
    startWithPorts();
    dialogs.folderNames.push_back(std::nullopt);
    entry()->trigger();
    EXPECT_FALSE(entry()->isChecked());
    EXPECT_EQ(mainForm()->monitors().Capture(), nullptr);
    // An existing capture not to be replaced stays as it is.
    const QString folder = dir.filePath("kept");
    QDir().mkpath(folder);
    writeFile(QDir(folder).filePath("timeline.txt"), "# an earlier capture\n");
    dialogs.answers.push_back(DialogAnswer::Cancel);
    choose(folder);
    EXPECT_FALSE(entry()->isChecked());
    EXPECT_EQ(readFile(QDir(folder).filePath("timeline.txt")), "# an earlier capture\n");
}

// A capture killed while it writes as fast as it can: every file ends on a
// whole record, and the timeline never points past the .bin files' end.
TEST(RelayCaptureKill, AKilledProgramLeavesWholeRecords)
{
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        ScopedTempDir dir;
        // Odd rounds kill the program's whole process group, as a service
        // manager or a terminal's Ctrl+C reaches it.
        const bool wholeGroup = round % 2 == 1;
        QProcess flood;
        flood.setChildProcessModifier([] { ::setpgid(0, 0); });
        flood.setProgram(QStringLiteral(KESCOMM_TEST_HELPER_DIR "/kescomm_capture_flood"));
        flood.setArguments({dir.path(), QString::number(round)});
        flood.start();
        ASSERT_TRUE(flood.waitForStarted());
        ASSERT_TRUE(waitUntil([&] { return flood.canReadLine(); }));
        const QByteArray line = flood.readLine().trimmed();
        ASSERT_TRUE(line.startsWith("writer ")) << line.toStdString();
        const int writer = line.mid(7).toInt();
        // Killed at some moment while the timeline grows.
        const qint64 killAt = (1 + round) << 19;
        const bool grew =
            waitUntil([&] { return QFileInfo(dir.filePath("timeline.txt")).size() > killAt; },
                      std::chrono::seconds(20));
        const auto pid = pid_t(flood.processId());
        ::kill(wholeGroup ? -pid : pid, SIGKILL);
        flood.waitForFinished();
        ASSERT_TRUE(grew) << flood.readAllStandardError().toStdString();
        // The writer finishes what it was given and goes.
        ASSERT_TRUE(waitUntil([&] {
            QFile stat(QString("/proc/%1/stat").arg(writer));
            return !stat.open(QIODevice::ReadOnly) || stat.readAll().contains(") Z ");
        }));
        const QByteArray timeline = readFile(dir.filePath("timeline.txt"));
        ASSERT_TRUE(timeline.endsWith('\n')) << "ends inside a record";
        // The .bin files may hold a last batch the timeline does not list
        // yet; cut them to what it lists and check all the rest.
        const Capture c(dir.path());
        QStringList faults;
        for (const QString &f : c.faults) {
            if (!f.contains("the records add up to"))
                faults << f;
        }
        EXPECT_TRUE(faults.isEmpty()) << faults.join('\n').toStdString();
        qint64 listed[2] = {0, 0};
        for (const Entry &e : c.entries) {
            if (e.data)
                listed[e.side] = e.offset + e.count;
        }
        EXPECT_LE(listed[0], c.bin[0].size());
        EXPECT_LE(listed[1], c.bin[1].size());
        EXPECT_GT(listed[0] + listed[1], 0);
    }
}

} // namespace
