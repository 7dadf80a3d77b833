// ctest-labels: threads
// The main window with a machine chosen on its toolbar, against the
// virtual machine tool playing that machine's control over a pty: Send
// frames the program as the control takes it, and the control stores it;
// the control's punch comes back through Receive as the program. Then the
// cases a pty alone shows: waiting for the machine's XON, a program the
// framing cannot carry, a receive cut short.
#include "editor/editor_window.h"
#include "serial/serial_port.h"
#include "shell/machine_choice.h"
#include "support/named.h"
#include "support/transfer_fixture.h"
#include "support/vcnc_machine.h"
#include "support/wait.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using testsupport::named;
using testsupport::Steps;
using testsupport::TransferFixture;
using testsupport::VcncMachine;
using testsupport::waitUntil;

namespace
{

const QString vcncPath = QStringLiteral(KESCOMM_VCNC_PATH);

class MachineTransfers : public TransferFixture
{
protected:
    // The fixture's own start is put off: the settings file names the
    // machine first.
    void SetUp() override {}

    void startWith(const QByteArray &machines)
    {
        writeSettings("[SERIAL PORTS]\nmachine=" + pty.portName().toLocal8Bit() + "\n" + machines);
        start();
    }
    QString machineShown() const { return panel("Machine"); }
    QComboBox *machineBox() const { return named<QComboBox>(mainForm(), "MachineBox"); }
    void click(const char *button) const { named<QPushButton>(mainForm(), button)->click(); }
};

struct ControlCase {
    const char *control;
    // The stored program (what the control keeps of it) after Send.
    QByteArray stored;
    // The editor text its punch of a stored file becomes.
    QByteArray received;
};

const ControlCase controlCases[] = {
    {"fanuc", "O0001\nG0X0\nM30\n", "%\rO0001\rG0X0\rM30\r%\r"},
    {"haas", "O0001\r\nG0X0\r\nM30\r\n", "%\rO0001\rG0X0\rM30\r%\r"},
    {"heidenhain", "O0001\r\nG0X0\r\nM30\r\n", "O0001\rG0X0\rM30\r"},
};

QByteArray machineSection(const char *name, const char *preset, const QString &port,
                          const QByteArray &more = {})
{
    return QByteArray("[MACHINE ") + name + "]\nPORT=" + port.toLocal8Bit() + "\nPRESET=" + preset +
           "\n" + more + "[DEFAULT]\nMACHINE=" + name + "\n";
}

} // namespace

TEST_F(MachineTransfers, SendWithTheMachineChosenIsStoredByItsControlExactly)
{
    for (const ControlCase &c : controlCases) {
        SCOPED_TRACE(c.control);
        VcncMachine vcnc(vcncPath, {"--control", c.control});
        ASSERT_TRUE(vcnc.waitReady()) << vcnc.events().toStdString();
        startWith(machineSection("Mill", c.control, vcnc.linkPath()));
        ASSERT_EQ(machineBox()->currentText(), "Mill");
        EXPECT_TRUE(machineShown().contains("Mill")) << machineShown().toStdString();
        newEditor("O0001\rG0X0\rM30\r");
        click("SendButt");
        ASSERT_TRUE(vcnc.waitStored(1)) << vcnc.events().toStdString();
        EXPECT_EQ(vcnc.storedFile(vcnc.stored().value(0)), c.stored);
        EXPECT_FALSE(vcnc.sawEvent("ALARM")) << vcnc.events().toStdString();
        EXPECT_TRUE(dialogs.shown.empty());
        EXPECT_TRUE(machineShown().contains("program sent")) << machineShown().toStdString();
        shutDown();
    }
}

TEST_F(MachineTransfers, ReceiveWithTheMachineChosenEndsAtItsEndOfProgram)
{
    for (const ControlCase &c : controlCases) {
        SCOPED_TRACE(c.control);
        VcncMachine vcnc(vcncPath, {"--control", c.control}, [](const QString &programs) {
            QFile file(programs + "/0001-O0001.nc");
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("%\r\nO0001\r\nG0X0\r\nM30\r\n%\r\n");
        });
        ASSERT_TRUE(vcnc.waitReady()) << vcnc.events().toStdString();
        startWith(machineSection("Mill", c.control, vcnc.linkPath()));
        click("ReceiveButt");
        ASSERT_EQ(editors().size(), 1);
        vcnc.command("send");
        // Ended by the control's own end, not by a quiet line: the port is
        // closed once it came.
        ASSERT_TRUE(waitUntil([&] { return machineShown().contains("program received"); }))
            << machineShown().toStdString();
        EXPECT_EQ(editors().first()->Text(), c.received);
        EXPECT_TRUE(waitUntil([&] { return !transferPort()->IsOpen(); }));
        shutDown();
    }
}

// A Fanuc takes at most 10 characters after its DC3 (alarm 087): a buffer
// that fills many times over shows whether the send stops in time.
TEST_F(MachineTransfers, ALongSendHonoursEachDc3OfAFanucWithoutAnAlarm)
{
    VcncMachine vcnc(vcncPath, {"--control", "fanuc", "--buffer", "256", "--xoff", "128", "--xon",
                                "32", "--rate", "300"});
    ASSERT_TRUE(vcnc.waitReady()) << vcnc.events().toStdString();
    startWith(machineSection("Mill", "fanuc", vcnc.linkPath()));
    QByteArray text = "O0002\r";
    QByteArray stored = "O0002\n";
    for (int n = 10; text.size() < 2500; n += 10) {
        const QByteArray block =
            "N" + QByteArray::number(n) + " G01 X" + QByteArray::number(n % 97) + ".5 Y-2.25 F800";
        text += block + "\r";
        stored += block + "\n";
    }
    text += "M30\r";
    stored += "M30\n";
    newEditor(text);
    click("SendButt");
    ASSERT_TRUE(vcnc.waitStored(1, 60s)) << vcnc.events().toStdString();
    EXPECT_FALSE(vcnc.sawEvent("ALARM")) << vcnc.events().toStdString();
    // The control's own count of what followed each of its DC3s.
    const QRegularExpression after(QStringLiteral("(\\d+) bytes came after XOFF"));
    int xoffs = 0, most = 0;
    for (auto m = after.globalMatch(vcnc.events()); m.hasNext(); ++xoffs)
        most = std::max(most, m.next().captured(1).toInt());
    EXPECT_GT(xoffs, 1) << vcnc.events().toStdString();
    EXPECT_LE(most, 10);
    RecordProperty("most_after_xoff", most);
    EXPECT_EQ(vcnc.storedFile(vcnc.stored().value(0)), stored);
}

// A machine that wants its XON first gets nothing before it, events run
// meanwhile, and its DC1 lets the program go.
TEST_F(MachineTransfers, WaitForXonHoldsTheFirstByteUntilTheMachinesDc1)
{
    startWith(machineSection("Mill", "fanuc", pty.portName(), "WAIT FOR XON=1\n"));
    newEditor("O0001\rM30\r");
    QByteArray got;
    int ticks = 0;
    Steps steps;
    steps.everyTick = [&] { got += pty.readPeerAvailable(); };
    steps.when([&] { return transferPort()->IsOpen() && ++ticks > 300; },
               [&] {
                   EXPECT_EQ(got, "");
                   EXPECT_TRUE(machineShown().contains("waiting for its XON"))
                       << machineShown().toStdString();
                   ASSERT_TRUE(pty.writePeer("\x11"));
               });
    click("SendButt");
    EXPECT_TRUE(steps.done());
    EXPECT_TRUE(waitUntil([&] {
        got += pty.readPeerAvailable();
        return got.size() >= 13;
    }));
    EXPECT_EQ(got, "%\nO0001\nM30\n%");
}

TEST_F(MachineTransfers, StopEndsASendStillWaitingForXon)
{
    startWith(machineSection("Mill", "fanuc", pty.portName(), "WAIT FOR XON=1\n"));
    newEditor("O0001\rM30\r");
    int ticks = 0;
    Steps steps;
    steps.when([&] { return transferPort()->IsOpen() && ++ticks > 100; },
               [&] { click("StopButt"); });
    click("SendButt");
    EXPECT_TRUE(steps.done());
    EXPECT_FALSE(transferPort()->IsOpen());
    EXPECT_EQ(pty.readPeerAvailable(), "");
}

TEST_F(MachineTransfers, AProgramTheFramingCannotCarryIsABoxAndNothingSent)
{
    startWith(machineSection("840D", "siemens", pty.portName()));
    newEditor("O0001\rG0X0\rM30\r");
    click("SendButt");
    QStringList boxes = dialogs.texts("message") + dialogs.texts("error");
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].contains("840D") && boxes[0].contains("line 1")) << boxes[0].toStdString();
    EXPECT_TRUE(machineShown().contains("nothing sent")) << machineShown().toStdString();
    EXPECT_EQ(pty.readPeer(1, 200ms), "");
}

TEST_F(MachineTransfers, AReceiveThatGoesQuietBeforeItsEndSaysItIsIncomplete)
{
    startWith(machineSection("Mill", "fanuc", pty.portName(), "QUIET TIME=0.3\n"));
    click("ReceiveButt");
    ASSERT_TRUE(waitUntil([&] { return transferPort()->IsOpen(); }));
    ASSERT_TRUE(pty.writePeer("\x12%\nO0001\nG0"));
    ASSERT_TRUE(waitUntil([&] { return machineShown().contains("incomplete"); }))
        << machineShown().toStdString();
    // What came stays; the partial line shows once its time has come.
    EXPECT_TRUE(waitUntil([&] { return editors().first()->Text() == "%\rO0001\rG0\r"; }))
        << editors().first()->Text().toHex().toStdString();
}

TEST_F(MachineTransfers, NoMachineChosenSendsAsAlways)
{
    struct Case {
        const char *stored; // [DEFAULT] MACHINE
        const char *shown;  // the drop-down's entry
    } cases[] = {
        {"", MachineChoice::NoMachine}, {"Gone", MachineChoice::NoMachine}, {"lathe", "Lathe"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored);
        startWith("[MACHINE Lathe]\nPRESET=haas\n[DEFAULT]\nMACHINE=" + QByteArray(c.stored) +
                  "\n");
        EXPECT_EQ(machineBox()->currentText(), c.shown);
        EXPECT_EQ(machineBox()->itemText(0), MachineChoice::NoMachine);
        shutDown();
    }
    startWith("[MACHINE Lathe]\nPRESET=haas\n[DEFAULT]\nMACHINE=Lathe\n");
    // The user picks "(no machine)": kept in the file, and the send is
    // the one kescomm always made.
    machineBox()->setCurrentIndex(0);
    emit machineBox()->activated(0);
    EXPECT_TRUE(settings().contains("MACHINE=\n")) << settings().toStdString();
    EXPECT_EQ(machineShown(), "");
    newEditor("O0001\rM30");
    click("SendButt");
    EXPECT_EQ(pty.readPeer(12), "O0001\r\nM30\r\n");
}
