// ctest-labels: threads
// The far device lost in the middle of a send, of a receive and of a relay,
// again and again, through the real main window. The devices are reached
// through links listed in the settings file, as a user lists an adapter's
// stable name; after each loss the link is pointed at a new device, as an
// adapter plugged in again comes back under its name. Each loss must end
// what was running without a crash or a hang, with the one hang-up request
// the driver gives for it, leave the windows usable, and the next Send,
// Receive or Start must work on the new device. Nothing may be left behind.
// KESCOMM_TRANSFER_FAULTS sets the repetitions (100).
#include "devices/serial_port_list.h"
#include "editor/editor_window.h"
#include "monitor/monitor_window.h"
#include "serial/serial_port.h"
#include "shell/main_window.h"
#include "support/main_window_fixture.h"
#include "support/named.h"
#include "support/pty_pair.h"
#include "support/temp_dir.h"
#include "support/transfer_fixture.h"
#include "support/wait.h"
#include "widgets/flat_button.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

using testsupport::named;

using namespace testsupport;

namespace
{

// What the program holds that a loss could leave behind: device
// descriptors (ptys here) and our own threads. Qt keeps a pool of worker
// threads ("Thread (pooled)"), each with an event descriptor, that come and
// go on their own; they are not counted. The driver's own suite counts every
// descriptor and thread of a port without Qt windows around.
int deviceDescriptors()
{
    int n = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QFileInfo &fd :
         fds.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)) {
        const QString target = fd.symLinkTarget();
        n += target.startsWith(QLatin1String("/dev/pts/")) || target == QLatin1String("/dev/ptmx");
    }
    return n;
}

int ownThreads()
{
    int n = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task) + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly) && !comm.readAll().startsWith("Thread (pooled)"))
            ++n;
    }
    return n;
}

// The box's detail line for a port whose adapter went: the port, and
// why. The reader finds the input ended, the writer gets EIO; whichever
// comes first words it.
bool saysUnplugged(const QString &detail, const QString &port)
{
    const QString said = port + QStringLiteral(": the device was unplugged or hung up");
    return detail == said || detail == said + QStringLiteral(" (Input/output error)");
}

int repetitions()
{
    const char *v = std::getenv("KESCOMM_TRANSFER_FAULTS");
    const int n = v ? std::atoi(v) : 0;
    return n > 0 ? n : 100;
}

// A device reached by a link of a fixed name; plug() puts a new device
// behind the name.
class PluggedDevice
{
public:
    explicit PluggedDevice(QString link) : link_(std::move(link)) { plug(); }
    void plug()
    {
        auto fresh = std::make_unique<PtyPair>();
        const QString temp = link_ + QStringLiteral(".new");
        QFile::remove(temp);
        if (!QFile::link(fresh->portName(), temp) ||
            std::rename(QFile::encodeName(temp).constData(),
                        QFile::encodeName(link_).constData()) != 0)
            throw std::runtime_error("cannot point the link at the new device");
        pty_ = std::move(fresh);
    }
    PtyPair &pty() { return *pty_; }
    const QString &link() const { return link_; }

private:
    QString link_;
    std::unique_ptr<PtyPair> pty_;
};

class DeviceLoss : public MainWindowFixture
{
protected:
    void SetUp() override
    {
        SerialPortList::setSystemFolders(dir.filePath(QStringLiteral("no-sys")),
                                         dir.filePath(QStringLiteral("no-dev")));
        a = std::make_unique<PluggedDevice>(dir.filePath(QStringLiteral("ttyCNC1")));
        b = std::make_unique<PluggedDevice>(dir.filePath(QStringLiteral("ttyCNC2")));
        writeSettings("[SERIAL PORTS]\nmachine=" + a->link().toLocal8Bit() + "\nrobot=" +
                      b->link().toLocal8Bit() + "\n[COMSETTINGS]\nPORT=0\nPORTSECOND=1\n");
        start();
    }
    SerialPort *port(const char *name) const
    {
        return mainForm()->findChild<SerialPort *>(QLatin1String(name));
    }
    MonitorWindow *monitor(const char *name) const
    {
        return mainForm()->findChild<MonitorWindow *>(QLatin1String(name));
    }
    // Counts the hang-up requests of `p`. The main window leaves the
    // transfer port's unhandled (the port stays open, degraded, until the
    // next opening), so counting them there changes nothing.
    void countHangups(SerialPort *p)
    {
        p->OnRequestHangup = [this](QObject *) { ++hangups; };
    }
    // Descriptors and threads, to compare after the runs.
    void baseline()
    {
        fds = deviceDescriptors();
        tasks = ownThreads();
    }
    void expectNothingLeft()
    {
        // No thread left over. Fewer than before is no fault: a helper
        // thread of Qt's or of the sanitizer that ran at the baseline may
        // have ended since.
        EXPECT_TRUE(waitUntil([&] { return ownThreads() <= tasks; }, std::chrono::seconds(5)))
            << ownThreads() << " threads, " << tasks << " before";
        EXPECT_EQ(deviceDescriptors(), fds);
    }

    std::unique_ptr<PluggedDevice> a, b;
    int hangups = 0;
    int fds = 0, tasks = 0;
};

TEST_F(DeviceLoss, MidSendEndsTheSendAndTheNextSendWorks)
{
    const QByteArray text = programText(4000); // ~130 KB, more than the send runs ahead
    const QString file = dir.filePath(QStringLiteral("part.fnc"));
    writeFile(file, text);
    EditorWindow *editor = mainForm()->documents().CreateMDIChild(file);
    ASSERT_NE(editor, nullptr);
    SerialPort *transfer = port("TransferPort");
    const int runs = repetitions();
    for (int i = 0; i < runs; ++i) {
        SCOPED_TRACE(i);
        if (i == 1)
            baseline();
        dialogs.shown.clear();
        QByteArray got;
        Steps steps;
        steps.everyTick = [&] {
            if (a->pty().peerFd() >= 0)
                got += a->pty().readPeerAvailable();
        };
        steps.when([&] { return got.size() > 2000 + 97 * (i % 20); },
                   [&] {
                       // The count is reset here: the opening of this send has
                       // stopped the previous one's port for good.
                       hangups = 0;
                       countHangups(transfer);
                       a->pty().closePeer();
                   });
        named<QPushButton>(mainForm(), "SendButt")->click(); // returns when the send has ended
        ASSERT_TRUE(steps.done()) << "the send ended before the device was lost";
        steps.stop();
        EXPECT_EQ(dialogs.texts("message"),
                  QStringList{QStringLiteral("The port closed during the send !")});
        // Why, then where the machine stopped.
        const QString detail = dialogs.shown.back().detail;
        EXPECT_TRUE(saysUnplugged(detail.section(QLatin1Char('\n'), 0, 0), a->link()))
            << detail.toStdString();
        EXPECT_TRUE(detail.section(QLatin1Char('\n'), 1).startsWith(QLatin1String("Stopped ")))
            << detail.toStdString();
        EXPECT_FALSE(mainForm()->transfers().IsSending());
        EXPECT_EQ(editor->TransferState(), tsIdle);
        ASSERT_TRUE(waitUntil([&] { return hangups >= 1; }));
        EXPECT_TRUE(wireForm(text).startsWith(got));
        a->plug();
    }
    expectNothingLeft();
    // Back: the whole program goes out.
    dialogs.shown.clear();
    // A loaded program ends with a line end, so an empty last line follows.
    const QByteArray wire = wireForm(editor->Text());
    QByteArray got;
    {
        // The far side takes what comes while the send runs.
        Steps steps;
        steps.everyTick = [&] { got += a->pty().readPeerAvailable(); };
        named<QPushButton>(mainForm(), "SendButt")->click();
    }
    ASSERT_TRUE(waitUntil([&] {
        got += a->pty().readPeerAvailable();
        return got.size() >= wire.size();
    }));
    qsizetype firstDifference = 0;
    while (firstDifference < std::min(got.size(), wire.size()) &&
           got[firstDifference] == wire[firstDifference])
        ++firstDifference;
    EXPECT_TRUE(got == wire) << got.size() << " bytes of " << wire.size()
                             << ", first difference at " << firstDifference;
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.shown.front().text.toStdString();
    EXPECT_EQ(hangups, 1) << "one request for each loss, none for a working line";
}

TEST_F(DeviceLoss, MidReceiveStopsTakingDataAndTheNextReceiveWorks)
{
    SerialPort *transfer = port("TransferPort");
    const int runs = repetitions();
    EditorWindow *target = nullptr;
    for (int i = 0; i < runs; ++i) {
        SCOPED_TRACE(i);
        if (i == 1)
            baseline();
        dialogs.answers.push_back(DialogAnswer::Yes); // into the receive window
        named<QPushButton>(mainForm(), "ReceiveButt")->click();
        if (!target) {
            ASSERT_NE(mainForm()->documents().ActiveEditor(), nullptr);
            target = mainForm()->documents().ActiveEditor();
        }
        ASSERT_EQ(mainForm()->documents().ActiveEditor(), target);
        ASSERT_TRUE(transfer->IsOpen());
        hangups = 0;
        countHangups(transfer);
        const QByteArray before = target->Text();
        const QByteArray line = "N" + QByteArray::number(i) + " G01 X1\r\n";
        ASSERT_TRUE(a->pty().writePeer(line));
        ASSERT_TRUE(waitUntil([&] { return target->Text().size() > before.size(); }));
        // More on its way when the device goes.
        ASSERT_TRUE(a->pty().writePeer(QByteArray(500, 'X') + "\r\n"));
        a->pty().closePeer();
        ASSERT_TRUE(waitUntil([&] { return hangups == 1; }));
        // The window takes input and repaints: events run, nothing waits.
        EXPECT_TRUE(waitUntil([&] { return !mainForm()->transfers().IsSending(); }));
        EXPECT_TRUE(target->Text().startsWith(before + line.left(line.size() - 1)));
        a->plug();
    }
    expectNothingLeft();
    dialogs.answers.push_back(DialogAnswer::Yes);
    named<QPushButton>(mainForm(), "ReceiveButt")->click();
    ASSERT_TRUE(a->pty().writePeer("M30\r\n"));
    ASSERT_TRUE(waitUntil([&] { return target->Text().endsWith("M30\r"); }));
    named<QPushButton>(mainForm(), "StopButt")->click();
}

// Unplugged while receiving, the port says so, by name, as a send does;
// every character that came before stays in the window, which looks idle
// again, and Receive works once the adapter is back.
TEST_F(DeviceLoss, MidReceiveSaysSoKeepsTheTextAndReceiveWorksAgain)
{
    SerialPort *transfer = port("TransferPort");
    named<QPushButton>(mainForm(), "ReceiveButt")->click(); // no editor yet: a new "RS232 Receive"
    EditorWindow *target = mainForm()->documents().ActiveEditor();
    ASSERT_NE(target, nullptr);
    target->Timer->setInterval(100); // the partial line's wait, shortened
    ASSERT_TRUE(a->pty().writePeer("N10 G01 X1\r\nN20 X"));
    ASSERT_TRUE(waitUntil([&] { return target->Text() == "N10 G01 X1\r"; }));
    EXPECT_EQ(target->TransferState(), tsReceiving);

    a->pty().closePeer();
    ASSERT_TRUE(waitUntil([&] { return !dialogs.shown.empty(); }));
    EXPECT_EQ(dialogs.texts("message"),
              QStringList{QStringLiteral("The port closed during the receive !")});
    EXPECT_TRUE(saysUnplugged(dialogs.shown.back().detail, a->link()))
        << dialogs.shown.back().detail.toStdString();
    EXPECT_EQ(target->TransferState(), tsIdle);
    EXPECT_FALSE(transfer->IsOpen());
    EXPECT_TRUE(waitUntil([&] { return target->Text() == "N10 G01 X1\rN20 X\r"; }))
        << target->Text().toStdString();

    a->plug();
    dialogs.shown.clear();
    dialogs.answers.push_back(DialogAnswer::Yes); // into the same window
    named<QPushButton>(mainForm(), "ReceiveButt")->click();
    ASSERT_TRUE(transfer->IsOpen());
    ASSERT_TRUE(a->pty().writePeer("M30\r\n"));
    ASSERT_TRUE(waitUntil([&] { return target->Text().endsWith("M30\r"); }));
    EXPECT_EQ(target->Text(), "N10 G01 X1\rN20 X\rM30\r");
    EXPECT_EQ(target->TransferState(), tsReceiving);
    EXPECT_EQ(dialogs.texts("message"), QStringList());
    named<QPushButton>(mainForm(), "StopButt")->click();
}

TEST_F(DeviceLoss, MidRelayStopsThatSideAndStartWorksAgain)
{
    MonitorWindow *first = monitor("Ruduvov1");
    MonitorWindow *second = monitor("Ruduvov1_1");
    SerialPort *firstPort = port("FirstPort");
    SerialPort *secondPort = port("SecondPort");
    first->StartButton->click();
    second->StartButton->click();
    ASSERT_TRUE(firstPort->IsOpen() && secondPort->IsOpen());
    const int runs = repetitions();
    for (int i = 0; i < runs; ++i) {
        SCOPED_TRACE(i);
        if (i == 1)
            baseline();
        // Alternately the first and the second device goes, while both
        // directions carry data.
        const bool firstGoes = i % 2 == 0;
        PluggedDevice &lost = firstGoes ? *a : *b;
        PluggedDevice &kept = firstGoes ? *b : *a;
        MonitorWindow *lostMonitor = firstGoes ? first : second;
        SerialPort *lostPort = firstGoes ? firstPort : secondPort;
        const QByteArray burst = QByteArray(2000, char('a' + i % 26)) + "\r";
        ASSERT_TRUE(lost.pty().writePeer(burst));
        ASSERT_TRUE(kept.pty().writePeer(burst));
        QByteArray atKept;
        ASSERT_TRUE(waitUntil([&] {
            atKept += kept.pty().readPeerAvailable();
            return atKept.size() >= 1000;
        }));
        dialogs.shown.clear();
        lost.pty().closePeer();
        ASSERT_TRUE(waitUntil([&] { return !lostPort->IsOpen(); }));
        EXPECT_TRUE(lostMonitor->StopButton->isChecked()) << "shows stopped";
        // One box for the loss, naming the port and why.
        EXPECT_EQ(dialogs.texts("message"),
                  QStringList{QStringLiteral("The port closed during the relay !")});
        ASSERT_FALSE(dialogs.shown.empty());
        EXPECT_TRUE(saysUnplugged(dialogs.shown.back().detail, lost.link()))
            << dialogs.shown.back().detail.toStdString();
        lost.plug();
        lostMonitor->StartButton->click();
        ASSERT_TRUE(lostPort->IsOpen()) << "Start on the device that came back";
        // Both ways again.
        kept.pty().readPeerAvailable();
        ASSERT_TRUE(lost.pty().writePeer("G1\r"));
        ASSERT_TRUE(kept.pty().writePeer("M2\r"));
        QByteArray toKept, toLost;
        ASSERT_TRUE(waitUntil([&] {
            toKept += kept.pty().readPeerAvailable();
            toLost += lost.pty().readPeerAvailable();
            return toKept.endsWith("G1\r") && toLost.endsWith("M2\r");
        }));
    }
    expectNothingLeft();
    first->StopButton->click();
    second->StopButton->click();
}

} // namespace
