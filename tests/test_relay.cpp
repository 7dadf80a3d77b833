// ctest-labels: threads
// The relay through the real main window over two pty pairs: what one far
// device sends reaches the other, unchanged and in order, and shows in the
// receiving port's monitor.
#include "monitor/monitor_window.h"
#include "monitor/time_stamp.h"
#include "serial/serial_port.h"
#include "shell/main_window.h"
#include "shell/setup_window.h"
#include "support/named.h"
#include "support/qt_printers.h"
#include "support/relay_data.h"
#include "support/relay_fixture.h"
#include "support/wait.h"
#include "widgets/activity_animation.h"
#include "widgets/drop_down_list.h"
#include "widgets/flat_button.h"
#include "widgets/flat_memo.h"
#include "widgets/radio_group.h"
#include "widgets/title_strip.h"

#include <QCheckBox>
#include <QTextBlock>
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

using testsupport::named;

using namespace testsupport;

namespace
{

class Relay : public RelayFixture
{
};

// What reaches a far device, collected while the program runs.
QByteArray arrivingAt(PtyPair &device, qsizetype count)
{
    QByteArray got;
    waitUntil([&] {
        got += device.readPeerAvailable();
        return got.size() >= count;
    });
    return got;
}

QStringList shownLines(MonitorWindow *m)
{
    m->FlushDisplay();
    QStringList lines;
    if (m->Memo->document()->isEmpty())
        return lines;
    for (QTextBlock b = m->Memo->document()->begin(); b.isValid(); b = b.next())
        lines << b.text();
    return lines;
}

} // namespace

TEST_F(Relay, CarriesAMegabyteEachWayAtOnceIntactAndInOrder)
{
    startWithPorts();
    ASSERT_TRUE(startMonitor(firstMonitor()));
    ASSERT_TRUE(startMonitor(secondMonitor()));

    const QByteArray toB = randomBytes(1 << 20, 1), toA = randomBytes(1 << 20, 2);
    QByteArray atB, atA;
    std::atomic<int> done{0};
    std::atomic<bool> written{true};
    std::thread sendA([&] {
        written = a->writePeer(toB, std::chrono::seconds(90)) && written;
        ++done;
    });
    std::thread sendB([&] {
        written = b->writePeer(toA, std::chrono::seconds(90)) && written;
        ++done;
    });
    std::thread readB([&] {
        atB = b->readPeer(toB.size(), std::chrono::seconds(90));
        ++done;
    });
    std::thread readA([&] {
        atA = a->readPeer(toA.size(), std::chrono::seconds(90));
        ++done;
    });
    const bool finished = waitUntil([&] { return done == 4; }, std::chrono::seconds(100));
    for (std::thread *t : {&sendA, &sendB, &readB, &readA})
        t->join();
    ASSERT_TRUE(finished);
    EXPECT_TRUE(written);
    EXPECT_TRUE(atB == toB) << "received " << atB.size() << " of " << toB.size();
    EXPECT_TRUE(atA == toA) << "received " << atA.size() << " of " << toA.size();
    // Every byte was shown as well: each monitor completed a line at every
    // line-ending byte of its direction (the readers forward as they read,
    // the monitors catch up after: under a thread sanitizer that takes far
    // longer than the forwarding did, so the deadline is the transfer's).
    EXPECT_TRUE(waitUntil(
        [&] {
            return firstMonitor()->ReceivedCount() >= monitorLineEnds(toB) &&
                   secondMonitor()->ReceivedCount() >= monitorLineEnds(toA);
        },
        std::chrono::seconds(100)));
    EXPECT_EQ(firstMonitor()->ReceivedCount(), monitorLineEnds(toB));
    EXPECT_EQ(secondMonitor()->ReceivedCount(), monitorLineEnds(toA));
}

TEST_F(Relay, ForwardsZeroBytesAndShowsThem)
{
    startWithPorts();
    ASSERT_TRUE(startMonitor(firstMonitor()));
    ASSERT_TRUE(startMonitor(secondMonitor()));
    const QByteArray bytes("\0X\r", 3);
    ASSERT_TRUE(a->writePeer(bytes));
    EXPECT_EQ(arrivingAt(*b, 3), bytes);
    ASSERT_TRUE(waitUntil([&] { return firstMonitor()->ReceivedCount() == 2; }));
    const QStringList lines = shownLines(firstMonitor());
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith(">[$00-NULL]"));
    EXPECT_TRUE(lines[1].endsWith(">X[$0D-CR]"));
}

// With software handshaking off (the default), DC1 and DC3 are data: a DC3
// from one device is carried to the other and holds nothing, and binary
// data full of them passes both ways unchanged.
TEST_F(Relay, HandshakeCharactersPassUnchangedWithSoftwareHandshakingOff)
{
    startWithPorts();
    ASSERT_FALSE(named<SetupWindow>(mainForm(), "CommsSetup")->SoftHandShaking->isChecked());
    ASSERT_TRUE(startMonitor(firstMonitor()));
    ASSERT_TRUE(startMonitor(secondMonitor()));
    EXPECT_FALSE(firstPort()->SoftHandShaking());

    QByteArray binary;
    for (int round = 0; round < 4; ++round)
        for (int v = 0; v < 256; ++v)
            binary += char(v);
    binary += QByteArray(64, '\x13') + QByteArray(64, '\x11');
    // Each side stops the other first, as a control would with XOFF.
    ASSERT_TRUE(b->writePeer("\x13"));
    EXPECT_EQ(arrivingAt(*a, 1), "\x13");
    ASSERT_TRUE(a->writePeer("\x13"));
    EXPECT_EQ(arrivingAt(*b, 1), "\x13");
    ASSERT_TRUE(a->writePeer(binary));
    ASSERT_TRUE(b->writePeer("\x13" + binary));
    EXPECT_EQ(arrivingAt(*b, binary.size()), binary);
    EXPECT_EQ(arrivingAt(*a, binary.size() + 1), "\x13" + binary);
}

TEST_F(Relay, AMonitorStampsEachLineWithTheMomentItBegan)
{
    startWithPorts();
    MonitorWindow *m = firstMonitor();
    qint64 now = 1735135175000;
    m->Clock = [&] { return now; };
    ASSERT_TRUE(startMonitor(m));
    ASSERT_TRUE(startMonitor(secondMonitor()));
    ASSERT_TRUE(a->writePeer("N1 LINE ONE\r\n"));
    ASSERT_TRUE(waitUntil([&] { return m->ReceivedCount() == 1 && m->CurrentLine().isEmpty(); }));
    now += 34000; // the operator waits half a minute before the next line
    ASSERT_TRUE(a->writePeer("N2 LINE TWO\r\n"));
    ASSERT_TRUE(waitUntil([&] { return m->ReceivedCount() == 2 && m->CurrentLine().isEmpty(); }));
    const QString first = TimeStampText().stamp(1735135175000);
    const QString second = TimeStampText().stamp(1735135175000 + 34000);
    EXPECT_EQ(shownLines(m), QStringList({first + "N1 LINE ONE[$0D-CR][$0A-LF]",
                                          second + "N2 LINE TWO[$0D-CR][$0A-LF]"}));
    EXPECT_EQ(arrivingAt(*b, 26), QByteArray("N1 LINE ONE\r\nN2 LINE TWO\r\n"));
}

TEST_F(Relay, WithOneMonitorStartedShowsTheDataAndSendsItNowhere)
{
    startWithPorts();
    ASSERT_TRUE(startMonitor(firstMonitor()));
    ASSERT_TRUE(a->writePeer("G1\r"));
    ASSERT_TRUE(waitUntil([&] { return firstMonitor()->ReceivedCount() == 1; }));
    const QStringList shown = shownLines(firstMonitor());
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].startsWith("<") && shown[0].endsWith(">G1[$0D-CR]"))
        << shown[0].toStdString();
    EXPECT_FALSE(secondPort()->IsOpen());
    // The second port was never opened, so nothing can be on its way.
    EXPECT_TRUE(b->readPeerAvailable().isEmpty());
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(Relay, APausedMonitorStillForwards)
{
    startWithPorts();
    ASSERT_TRUE(startMonitor(firstMonitor()));
    ASSERT_TRUE(startMonitor(secondMonitor()));
    firstMonitor()->PauseButt->click();
    const QByteArray bytes("N10 G0 X1\rN20 M30\r");
    ASSERT_TRUE(a->writePeer(bytes));
    EXPECT_EQ(arrivingAt(*b, bytes.size()), bytes);
    ASSERT_TRUE(waitUntil([&] { return firstMonitor()->ReceivedCount() == 2; }));
    EXPECT_TRUE(shownLines(firstMonitor()).isEmpty());
}

TEST_F(Relay, StopClosesThePortAndStartReadsTheSettingsAgain)
{
    startWithPorts();
    ASSERT_TRUE(startMonitor(firstMonitor()));
    const int baud = firstPort()->baudRateOrdinal();
    named<SetupWindow>(mainForm(), "CommsSetup")->BaudRate->setItemIndex(8);
    ASSERT_NE(baud, 8);
    EXPECT_EQ(firstPort()->baudRateOrdinal(), baud) << "a running port keeps its settings";
    ASSERT_TRUE(startMonitor(firstMonitor())); // Start again restarts the port
    EXPECT_EQ(firstPort()->baudRateOrdinal(), 8);
    ASSERT_TRUE(a->writePeer("A\r"));
    ASSERT_TRUE(waitUntil([&] { return firstMonitor()->ReceivedCount() == 1; }));

    firstMonitor()->StopButton->click();
    EXPECT_FALSE(firstPort()->IsOpen());
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(Relay, ADeviceBothGroupsSelectOpensOnlyOnce)
{
    startWithPorts(1);
    // The one device of the machine, chosen by both groups.
    for (RadioGroup *group : {named<SetupWindow>(mainForm(), "CommsSetup")->ComPorts,
                              named<SetupWindow>(mainForm(), "CommsSetup")->OtherComPorts}) {
        group->setItems({a->portName()});
        group->setItemIndex(0);
    }
    ASSERT_TRUE(startMonitor(firstMonitor()));
    EXPECT_FALSE(startMonitor(secondMonitor()));
    EXPECT_EQ(dialogs.texts("error"), QStringList({"Error opening com port."}));
    EXPECT_TRUE(secondMonitor()->StartButton->isChecked());
    EXPECT_FALSE(secondMonitor()->Activity->isPlaying());
    EXPECT_TRUE(firstPort()->IsOpen());
}

TEST_F(Relay, WithNoPortSelectedStartReportsTheListError)
{
    startWithPorts(0);
    // Whatever the machine has: an empty list.
    named<SetupWindow>(mainForm(), "CommsSetup")->ComPorts->setItems({});
    named<SetupWindow>(mainForm(), "CommsSetup")->OtherComPorts->setItems({});
    mainForm()->UpdateMonitorTitles();
    EXPECT_EQ(firstMonitor()->TitleBar->text(), "Monitor 1 - no port chosen");
    EXPECT_EQ(secondMonitor()->TitleBar->text(), "Monitor 2 - no port chosen");
    EXPECT_FALSE(startMonitor(firstMonitor()));
    EXPECT_FALSE(startMonitor(secondMonitor()));
    // No full stop after the closing parenthesis, which sorts before it.
    EXPECT_EQ(dialogs.texts("error"),
              QStringList({"List index out of bounds (-1)", "List index out of bounds (-1)"}));
}

TEST_F(Relay, ALostLineClosesItsPortAndShowsTheMonitorStopped)
{
    startWithPorts();
    ASSERT_TRUE(startMonitor(firstMonitor()));
    ASSERT_TRUE(startMonitor(secondMonitor()));
    a->closePeer();
    ASSERT_TRUE(waitUntil([&] { return !firstPort()->IsOpen(); }));
    EXPECT_TRUE(firstMonitor()->StopButton->isChecked());
    EXPECT_FALSE(firstMonitor()->Activity->isPlaying());
    EXPECT_TRUE(secondPort()->IsOpen());
    // The other direction still shows what arrives.
    ASSERT_TRUE(b->writePeer("Z\r"));
    ASSERT_TRUE(waitUntil([&] { return secondMonitor()->ReceivedCount() == 1; }));
}
