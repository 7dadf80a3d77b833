// ctest-labels: threads
// TransferPort opened by the main window with the setup window's current
// choices, read back from the line itself.
#include "devices/serial_port_list.h"
#include "devices/termios2_speed.h"
#include "serial/serial_port.h"
#include "shell/setup_window.h"
#include "support/fake_sysfs.h"
#include "support/main_window_fixture.h"
#include "support/named.h"
#include "support/pty_pair.h"
#include "ui/command_guard.h"
#include "widgets/drop_down_list.h"
#include "widgets/radio_group.h"

#include <QCheckBox>
#include <QDir>
#include <QPushButton>
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <termios.h>

using testsupport::named;

using testsupport::FakeSysfs;
using testsupport::MainWindowFixture;
using testsupport::PtyPair;

namespace
{

struct Line {
    unsigned speed = 0;
    bool twoStopBits = false;
    bool rtsCts = false;
};

// What the line really has. On a pty the far side's descriptor reads the
// port side's settings.
Line lineOf(const PtyPair &pty)
{
    Line line;
    termios tio{};
    EXPECT_EQ(::tcgetattr(pty.peerFd(), &tio), 0);
    EXPECT_EQ(kescomm_get_speed(pty.peerFd(), &line.speed), 0);
    line.twoStopBits = (tio.c_cflag & CSTOPB) != 0;
    line.rtsCts = (tio.c_cflag & CRTSCTS) != 0;
    return line;
}

class TransferPort : public MainWindowFixture
{
protected:
    TransferPort()
    {
        // No system ports: only the ptys the settings file lists.
        SerialPortList::setSystemFolders(dir.filePath("no-sys"), dir.filePath("no-dev"));
    }

    void startWithPorts(const QStringList &paths)
    {
        QByteArray text = "[SERIAL PORTS]\n";
        for (const QString &path : paths)
            text += "p" + QByteArray::number(text.size()) + "=" + path.toLatin1() + "\n";
        writeSettings(text);
        start();
    }

    SetupWindow *setup() const { return named<SetupWindow>(mainForm(), "CommsSetup"); }
    SerialPort *port(const char *name) const { return find<SerialPort>(name); }

    // Runs the command as the toolbar would, through the error box.
    bool openAsCommand()
    {
        return CommandGuard::run([this] { mainForm()->OpenTransferPort(); });
    }
};

struct OpenCase {
    int baud, parity, dataBits, stopBits; // the port's ordinals
    bool handShaking;
    Line expected;
};

void PrintTo(const OpenCase &c, std::ostream *os)
{
    *os << "baud " << c.baud << ", stop " << c.stopBits << ", rts/cts " << c.handShaking;
}

class TransferPortOpen : public TransferPort, public ::testing::WithParamInterface<OpenCase>
{
};

TEST_P(TransferPortOpen, UsesTheFirstPortChoiceAndTheLineParameters)
{
    const OpenCase c = GetParam();
    PtyPair other;
    PtyPair chosen;
    startWithPorts({other.portName(), chosen.portName()});
    setup()->ComPorts->setItemIndex(1);
    setup()->OtherComPorts->setItemIndex(0);
    setup()->BaudRate->setItemIndex(c.baud);
    setup()->Parity->setItemIndex(c.parity);
    // Chosen by what the entry says: the list starts at 5 bits.
    setup()->DataBits->setItemIndex(
        static_cast<int>(setup()->DataBits->items().indexOf(QString::number(c.dataBits + 4))));
    setup()->StopBits->setItemIndex(c.stopBits);
    setup()->HandShaking->setChecked(c.handShaking);

    mainForm()->OpenTransferPort();

    SerialPort *transfer = port("TransferPort");
    ASSERT_TRUE(transfer->IsOpen());
    EXPECT_EQ(transfer->NewComport(), chosen.portName());
    const Line line = lineOf(chosen);
    EXPECT_EQ(line.speed, c.expected.speed);
    EXPECT_EQ(line.twoStopBits, c.expected.twoStopBits);
    EXPECT_EQ(line.rtsCts, c.expected.rtsCts);
    // A pty keeps 8 bits and no parity whatever it is told, so those two
    // are checked on the port object.
    EXPECT_EQ(transfer->parityOrdinal(), c.parity);
    EXPECT_EQ(transfer->dataBitsOrdinal(), c.dataBits);

    const char program[] = "%\r\nG01 X10\r\n";
    ASSERT_TRUE(transfer->WriteCommData(program, sizeof program - 1));
    EXPECT_EQ(chosen.readPeer(sizeof program - 1), QByteArray(program));
    EXPECT_TRUE(other.readPeerAvailable().isEmpty());
    EXPECT_FALSE(port("FirstPort")->IsOpen());
    EXPECT_FALSE(port("SecondPort")->IsOpen());
}

INSTANTIATE_TEST_SUITE_P(Lines, TransferPortOpen,
                         ::testing::Values(OpenCase{6, 2, 3, 2, false, {9600, true, false}},
                                           OpenCase{7, 0, 4, 0, true, {14400, false, true}},
                                           OpenCase{12, 1, 4, 1, false, {256000, true, false}},
                                           OpenCase{0, 4, 3, 0, true, {110, false, true}}));

TEST_F(TransferPort, AChangeWhileOpenWaitsForTheNextOpening)
{
    PtyPair pty;
    startWithPorts({pty.portName()});
    setup()->BaudRate->setItemIndex(6);
    mainForm()->OpenTransferPort();
    ASSERT_EQ(lineOf(pty).speed, 9600u);

    // Chosen in the window (and "&Ok"), the open line does not change...
    setup()->BaudRate->setCurrentIndex(8);
    setup()->OkButton->click();
    EXPECT_EQ(lineOf(pty).speed, 9600u);

    // ...until the port is opened again, which closes it first.
    mainForm()->OpenTransferPort();
    EXPECT_EQ(lineOf(pty).speed, 19200u);
    EXPECT_TRUE(port("TransferPort")->IsOpen());
}

TEST_F(TransferPort, NoPortListedGivesTheListErrorAndOpensNothing)
{
    startWithPorts({});
    EXPECT_FALSE(openAsCommand());
    // ")" sorts before ".", so the box adds no full stop.
    EXPECT_EQ(dialogs.texts("error"), (QStringList{"List index out of bounds (-1)"}));
    EXPECT_FALSE(port("TransferPort")->IsOpen());
}

TEST_F(TransferPort, AListedPathThatDoesNotExistFailsToOpen)
{
    const QString missing = dir.filePath("ttyGone0");
    startWithPorts({missing});
    EXPECT_EQ(setup()->ComPorts->items(), QStringList{missing});

    EXPECT_FALSE(openAsCommand());
    EXPECT_EQ(dialogs.texts("error"), (QStringList{"Error opening com port."}));
    EXPECT_FALSE(port("TransferPort")->IsOpen());
}

TEST_F(TransferPort, ADeviceTheRelayHoldsCannotBeOpenedAgain)
{
    PtyPair pty;
    startWithPorts({pty.portName()});
    // Opened as the relay opens FirstPort: stop, copy the choices, start.
    SerialPort *first = port("FirstPort");
    mainForm()->CopyPortSettings(first, setup()->ComPorts->itemIndex());
    first->StartComm();
    ASSERT_TRUE(first->IsOpen());

    EXPECT_FALSE(openAsCommand());
    EXPECT_EQ(dialogs.texts("error"), (QStringList{"Error opening com port."}));
    EXPECT_FALSE(port("TransferPort")->IsOpen());
    EXPECT_TRUE(first->IsOpen());
}

} // namespace
