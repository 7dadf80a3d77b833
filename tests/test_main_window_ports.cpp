// The setup window as the main window drives it: the port lists at start,
// "COMSETTINGS" in and out, and the buttons that show, hide and save.
#include "devices/comm_device.h"
#include "devices/serial_port_list.h"
#include "monitor/monitor_window.h"
#include "os/ini_file.h"
#include "serial/serial_port.h"
#include "shell/port_settings.h"
#include "shell/setup_window.h"
#include "support/fake_port_server.h"
#include "support/fake_sysfs.h"
#include "support/main_window_fixture.h"
#include "support/named.h"
#include "support/pty_pair.h"
#include "support/wait.h"
#include "widgets/drop_down_list.h"
#include "widgets/flat_button.h"
#include "widgets/radio_group.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <sys/stat.h>
#include <termios.h>

using testsupport::named;

using testsupport::FakePortServer;
using testsupport::FakeSysfs;
using testsupport::MainWindowFixture;
using testsupport::PtyPair;
using testsupport::waitUntil;

namespace
{

// What the window shows: port positions, then each line setting as its
// entry reads ("" where nothing is chosen).
struct Choices {
    int port, second;
    QString baud, parity, dataBits, stopBits;
    bool handShaking;
    bool operator==(const Choices &) const = default;
};

speed_t lineSpeed(const PtyPair &pty)
{
    termios t{};
    return ::tcgetattr(pty.peerFd(), &t) == 0 ? ::cfgetospeed(&t) : 0;
}

QString shown(const RadioGroup *group)
{
    return group->itemIndex() < 0 ? QString() : group->selectedItem();
}

// Every test gets a sysfs of its own, empty unless the test adds ports, so
// the machine's own serial ports never change what a test sees.
class PortSetup : public MainWindowFixture
{
protected:
    PortSetup() : sys(dir.filePath("sys"))
    {
        QDir().mkpath(dir.filePath("dev"));
        SerialPortList::setSystemFolders(sys.classTty(), dir.filePath("dev"));
    }

    // A settings file listing `count` ports, then `more`.
    void writeListedPorts(int count, const QByteArray &more = {})
    {
        QByteArray text = "[SERIAL PORTS]\n";
        for (int i = 0; i < count; ++i)
            text +=
                "port" + QByteArray::number(i) + "=/dev/pts/" + QByteArray::number(40 + i) + "\n";
        writeSettings(text + more);
    }

    SetupWindow *setup() const { return named<SetupWindow>(mainForm(), "CommsSetup"); }
    // The setup window has the keyboard (a tool window counts as active
    // while its owner is, so isActiveWindow() would not tell).
    bool setupActive() const
    {
        return waitUntil([this] { return QApplication::activeWindow() == setup(); });
    }

    Choices choices() const
    {
        const DropDownList *baud = setup()->BaudRate;
        return {setup()->ComPorts->itemIndex(),
                setup()->OtherComPorts->itemIndex(),
                baud->itemIndex() < 0 ? QString() : baud->itemText(baud->itemIndex()),
                shown(setup()->Parity),
                shown(setup()->DataBits),
                shown(setup()->StopBits),
                setup()->HandShaking->isChecked()};
    }

    FakeSysfs sys;
};

std::ostream &operator<<(std::ostream &os, const Choices &c)
{
    return os << "{" << c.port << "," << c.second << "," << c.baud.toStdString() << ","
              << c.parity.toStdString() << "," << c.dataBits.toStdString() << ","
              << c.stopBits.toStdString() << "," << c.handShaking << "}";
}

// A first start in an empty folder offers the line most controls and
// adapters come set to, and writes it, so a kescomm-cli run in that folder
// afterwards uses it too.
TEST_F(PortSetup, FirstStartIs9600EightNoneOneForTheWindowAndTheCommandLine)
{
    ASSERT_FALSE(QFile::exists(settingsFile()));
    start();
    EXPECT_EQ(choices(), (Choices{-1, -1, "9600", "None", "8", "1", false}));
    EXPECT_FALSE(setup()->SoftHandShaking->isChecked());
    EXPECT_EQ(setup()->BaudRate->text(), "9600");
    shutDown();

    PtyPair pty;
    QProcess cli;
    cli.setWorkingDirectory(dir.path());
    cli.start(QStringLiteral(KESCOMM_CLI_PATH),
              {"receive", "in.fnc", "--port", pty.portName(), "--idle", "0.2"});
    ASSERT_TRUE(cli.waitForStarted(10000));
    EXPECT_TRUE(waitUntil([&] { return lineSpeed(pty) == B9600; }))
        << "the line is at " << lineSpeed(pty);
    ASSERT_TRUE(pty.writePeer("G0\r"));
    ASSERT_TRUE(cli.waitForFinished(30000));
    EXPECT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
}

// What the window's first choices put on a real line.
TEST_F(PortSetup, FirstChoicesOpenThePortAt9600EightNoneOne)
{
    PtyPair pty;
    writeSettings("[SERIAL PORTS]\nmill=" + pty.portName().toUtf8() + "\n");
    start();
    mainForm()->OpenTransferPort();
    auto *transfer = find<SerialPort>(QStringLiteral("TransferPort"));
    ASSERT_TRUE(transfer && transfer->IsOpen());
    ASSERT_TRUE(waitUntil([&] { return lineSpeed(pty) == B9600; }));
    termios t{};
    ASSERT_EQ(::tcgetattr(pty.peerFd(), &t), 0);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
    // A pty forces 8 bits whatever it is told: the port's own setting says
    // what was asked for.
    EXPECT_EQ(transfer->DataBits(), DataBitsChoice::Bits8);
}

TEST_F(PortSetup, BothGroupsListTheSamePortsInTheListsOrder)
{
    sys.tty("ttyS0", "pnp0/00:00", "4");
    sys.tty("ttyS1", "platform/serial8250", "0");
    sys.usbDevice("pci0/usb1/1-1", "FTDI", "FT232R USB UART");
    sys.tty("ttyUSB0", "pci0/usb1/1-1/1-1:1.0/ttyUSB0");
    writeListedPorts(2);
    start();

    const QString dev = dir.filePath("dev");
    const QStringList expected{"/dev/pts/40", "/dev/pts/41", dev + "/ttyS0", dev + "/ttyUSB0"};
    EXPECT_EQ(setup()->ComPorts->items(), expected);
    EXPECT_EQ(setup()->OtherComPorts->items(), expected);
    for (RadioGroup *group : {setup()->ComPorts, setup()->OtherComPorts}) {
        EXPECT_EQ(group->button(3)->toolTip(), "FTDI FT232R USB UART");
        EXPECT_TRUE(group->button(0)->toolTip().isEmpty());
    }
}

TEST_F(PortSetup, ANetworkPortShowsItsKeyNameAndOpensByItsAddress)
{
    FakePortServer server(FakePortServer::Mode::Agree);
    writeSettings("[SERIAL PORTS]\nbench=/dev/pts/40\nLathe=" + server.address().toLatin1() +
                  "\n[COMSETTINGS]\nPORT=1\nPORTSECOND=0\n");
    start();

    const QStringList expected{"/dev/pts/40", server.address()};
    for (RadioGroup *group : {setup()->ComPorts, setup()->OtherComPorts}) {
        EXPECT_EQ(group->items(), expected);
        EXPECT_EQ(group->button(0)->text(), "/dev/pts/40");
        EXPECT_EQ(group->button(1)->text(), "Lathe \u2014 " + server.address());
    }
    // The first port is the network one: sending and receiving open it.
    mainForm()->OpenTransferPort();
    auto *transfer = mainForm()->findChild<SerialPort *>(QStringLiteral("TransferPort"));
    ASSERT_TRUE(transfer);
    EXPECT_TRUE(transfer->IsOpen());
    EXPECT_EQ(transfer->NewComport(), server.address());
    EXPECT_TRUE(server.waitConnected());
    // Stored by position, as every port is.
    shutDown();
    EXPECT_TRUE(settings().contains("PORT=1"));
}

struct StoredCase {
    int ports;
    const char *stored; // lines of [COMSETTINGS]
    Choices expected;
};

void PrintTo(const StoredCase &c, std::ostream *os)
{
    *os << c.ports << " ports, " << QByteArray(c.stored).replace('\n', ' ').trimmed().constData();
}

class StoredSettings : public PortSetup, public ::testing::WithParamInterface<StoredCase>
{
};

TEST_P(StoredSettings, AreChosenByTheLoadingRules)
{
    const StoredCase c = GetParam();
    writeListedPorts(c.ports, QByteArray("[COMSETTINGS]\n") + c.stored);
    start();
    EXPECT_EQ(choices(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, StoredSettings,
    ::testing::Values(
        // Every value as stored: each is the port's enumeration ordinal.
        StoredCase{3,
                   "PORT=2\nPORTSECOND=0\nBAUDRATE=12\nPARITY=4\nDATABITS=1\nSTOPBITS=2\n"
                   "HANDSHAKING=1\n",
                   {2, 0, "256000", "Space", "5", "2", true}},
        StoredCase{3,
                   "BAUDRATE=0\nPARITY=1\nDATABITS=3\nSTOPBITS=1\n",
                   {0, 1, "110", "Odd", "7", "1.5", false}},
        StoredCase{
            3, "BAUDRATE=8\nPARITY=2\nDATABITS=2\n", {0, 1, "19200", "Even", "6", "1", false}},
        StoredCase{3, "DATABITS=4\n", {0, 1, "9600", "None", "8", "1", false}},
        // 4 data bits, which a Linux tty has not got: 8, the rest as stored.
        StoredCase{3,
                   "BAUDRATE=3\nPARITY=3\nDATABITS=0\nSTOPBITS=2\nHANDSHAKING=1\n",
                   {0, 1, "1200", "Mark", "8", "2", true}},
        // Ports beyond the list fall back to 0 and 1.
        StoredCase{3, "PORT=5\nPORTSECOND=5\n", {0, 1, "9600", "None", "8", "1", false}},
        // One port: both groups choose it, whatever the second says.
        StoredCase{1, "PORTSECOND=1\n", {0, 0, "9600", "None", "8", "1", false}},
        StoredCase{1, "PORTSECOND=7\n", {0, 0, "9600", "None", "8", "1", false}},
        // Negative positions pass the test against the count: no choice.
        StoredCase{3, "PORT=-1\nPORTSECOND=-4\n", {-1, -1, "9600", "None", "8", "1", false}},
        // No ports at all: neither group has a choice.
        StoredCase{0, "PORT=0\nPORTSECOND=1\n", {-1, -1, "9600", "None", "8", "1", false}},
        // A radio group clamps at its last entry, the baud rate list shows
        // nothing outside its entries.
        StoredCase{3,
                   "PARITY=9\nBAUDRATE=20\nDATABITS=5\nSTOPBITS=3\n",
                   {0, 1, "", "Space", "8", "2", false}},
        StoredCase{
            3, "BAUDRATE=-1\nPARITY=-2\nDATABITS=-1\nSTOPBITS=-9\n", {0, 1, "", "", "", "", false}},
        // Not numbers read as the defaults; hex reads as a number; a rate
        // written instead of its position is a position beyond the list; any
        // non-zero handshaking value is on.
        StoredCase{3,
                   "PORT=abc\nPORTSECOND=\nBAUDRATE=9600\nPARITY=$2\nDATABITS=0x3\n"
                   "HANDSHAKING=7\n",
                   {0, 1, "", "Even", "7", "1", true}},
        StoredCase{
            3, "DATABITS=seven\nHANDSHAKING=yes\n", {0, 1, "9600", "None", "8", "1", false}}));

// What is read is written back as it was stored: the data bits list leaves
// 4 out, and its positions must not shift the stored numbers. 4 itself
// (0) comes back as 8, the other keys untouched.
TEST_F(PortSetup, StoredDataBitsAreWrittenBackWithTheirMeaning)
{
    const struct {
        const char *stored;
        const char *written;
    } cases[] = {{"1", "1"}, {"2", "2"}, {"3", "3"},  {"4", "4"},
                 {"0", "4"}, {"5", "4"}, {"-1", "-1"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored);
        writeListedPorts(2, QByteArray("[COMSETTINGS]\nPORT=1\nPORTSECOND=0\nBAUDRATE=8\n"
                                       "PARITY=2\nDATABITS=") +
                                c.stored + "\nSTOPBITS=2\nHANDSHAKING=1\n");
        start();
        named<QPushButton>(mainForm(), "ConfigureButt")->click();
        setup()->OkButton->click();
        const IniFile ini(settingsFile());
        EXPECT_EQ(ini.readString("COMSETTINGS", "DATABITS", "absent"), c.written);
        const struct {
            const char *key, *value;
        } kept[] = {{"PORT", "1"},   {"PORTSECOND", "0"}, {"BAUDRATE", "8"},
                    {"PARITY", "2"}, {"STOPBITS", "2"},   {"HANDSHAKING", "1"}};
        for (const auto &k : kept)
            EXPECT_EQ(ini.readString("COMSETTINGS", k.key, "absent"), k.value) << k.key;
        // And the port is given what the window shows.
        auto *port = find<SerialPort>(QStringLiteral("FirstPort"));
        mainForm()->CopyPortSettings(port, 0);
        EXPECT_EQ(port->dataBitsOrdinal(),
                  QByteArray(c.written).toInt() < 0 ? 255 : QByteArray(c.written).toInt());
        shutDown();
    }
}

TEST_F(PortSetup, ShutDownWritesTheChoicesInOrderWithMinusOneForNone)
{
    writeListedPorts(0, "[COMSETTINGS]\nBAUDRATE=20\nPARITY=9\nHANDSHAKING=1\n");
    start();
    shutDown();

    IniFile ini(settingsFile());
    EXPECT_EQ(ini.readSection("COMSETTINGS"),
              (QStringList{"BAUDRATE", "PARITY", "HANDSHAKING", "PORT", "PORTSECOND", "DATABITS",
                           "STOPBITS", "SOFTHANDSHAKING"}));
    struct {
        const char *key, *value;
    } written[] = {{"PORT", "-1"},       {"PORTSECOND", "-1"},    {"BAUDRATE", "-1"},
                   {"PARITY", "4"},      {"DATABITS", "4"},       {"STOPBITS", "0"},
                   {"HANDSHAKING", "1"}, {"SOFTHANDSHAKING", "0"}};
    for (const auto &w : written)
        EXPECT_EQ(ini.readString("COMSETTINGS", w.key, "absent"), w.value) << w.key;
}

TEST_F(PortSetup, NewSectionIsWrittenInTheDesignedKeyOrder)
{
    writeListedPorts(2);
    start();
    shutDown();
    EXPECT_EQ(IniFile(settingsFile()).readSection("COMSETTINGS"),
              (QStringList{"PORT", "PORTSECOND", "BAUDRATE", "PARITY", "DATABITS", "STOPBITS",
                           "HANDSHAKING", "SOFTHANDSHAKING"}));
}

// XON/XOFF is stored beside the hardware option and read the same way;
// files written before it existed leave it off.
struct SoftCase {
    const char *stored; // lines of [COMSETTINGS]
    bool expected;
};

void PrintTo(const SoftCase &c, std::ostream *os)
{
    *os << '"' << QByteArray(c.stored).replace('\n', ' ').trimmed().constData() << '"';
}

class StoredSoftHandShaking : public PortSetup, public ::testing::WithParamInterface<SoftCase>
{
};

TEST_P(StoredSoftHandShaking, IsLoadedAndWrittenBackAsOneOrZero)
{
    const SoftCase c = GetParam();
    writeListedPorts(2, QByteArray("[COMSETTINGS]\n") + c.stored);
    start();
    EXPECT_EQ(setup()->SoftHandShaking->isChecked(), c.expected);
    shutDown();
    EXPECT_EQ(IniFile(settingsFile()).readString("COMSETTINGS", "SOFTHANDSHAKING", "absent"),
              c.expected ? "1" : "0");
}

INSTANTIATE_TEST_SUITE_P(
    Rules, StoredSoftHandShaking,
    ::testing::Values(SoftCase{"", false}, SoftCase{"SOFTHANDSHAKING=1\n", true},
                      SoftCase{"SOFTHANDSHAKING=0\n", false}, SoftCase{"SOFTHANDSHAKING=7\n", true},
                      SoftCase{"SOFTHANDSHAKING=on\n", false}, SoftCase{"HANDSHAKING=1\n", false}));

TEST_F(PortSetup, SoftwareHandshakingIsCopiedOntoEveryPortAndSavedByTheCloseBox)
{
    writeListedPorts(2);
    start();
    setup()->SoftHandShaking->click();
    for (const char *name : {"FirstPort", "SecondPort", "TransferPort"}) {
        auto *port = find<SerialPort>(QLatin1String(name));
        ASSERT_NE(port, nullptr) << name;
        EXPECT_FALSE(port->SoftHandShaking()) << name;
        mainForm()->CopyPortSettings(port, 0);
        EXPECT_TRUE(port->SoftHandShaking()) << name;
        EXPECT_FALSE(port->HandShaking()) << name;
    }
    ASSERT_TRUE(setup()->close());
    EXPECT_EQ(IniFile(settingsFile()).readString("COMSETTINGS", "SOFTHANDSHAKING", "absent"), "1");
}

TEST_F(PortSetup, ConfigureShowsTheWindowFromTheToolbarAndTheMenu)
{
    start();
    ASSERT_FALSE(setup()->isVisible());

    named<QPushButton>(mainForm(), "ConfigureButt")->click();
    EXPECT_TRUE(setup()->isVisible());
    setup()->hide();

    // The first showing put it over the main window; after that it stays
    // where the user moved it.
    const QPoint offset = setup()->frameGeometry().center() - mainForm()->frameGeometry().center();
    // (The frame's own size is known only once shown: a title bar's worth.)
    EXPECT_LE(offset.manhattanLength(), 40);
    setup()->move(setup()->pos() + QPoint(40, -30));
    const QPoint moved = setup()->pos();

    named<QAction>(mainForm(), "RS232port1")->trigger();
    EXPECT_TRUE(setup()->isVisible());
    EXPECT_EQ(setup()->pos(), moved);
    // Not modal: the main window's commands stay usable meanwhile.
    EXPECT_TRUE(named<QPushButton>(mainForm(), "ConfigureButt")->isEnabled());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// As a new user does it: two ptys listed, 19200 baud, Even, 7 data bits,
// 2 stop bits; "&Ok" writes "COMSETTINGS" at once, so a crash later keeps
// them; the close box saves too.
TEST_F(PortSetup, OkWritesTheChoicesAtOnceAndTheCloseBoxToo)
{
    writeListedPorts(2);
    start();
    named<QPushButton>(mainForm(), "ConfigureButt")->click();
    EXPECT_EQ(setup()->ComPorts->items(), (QStringList{"/dev/pts/40", "/dev/pts/41"}));
    EXPECT_EQ(setup()->OtherComPorts->items(), (QStringList{"/dev/pts/40", "/dev/pts/41"}));

    setup()->OtherComPorts->button(0)->click();
    setup()->BaudRate->setCurrentIndex(8);
    setup()->Parity->button(2)->click();
    setup()->DataBits->button(2)->click();
    setup()->StopBits->button(2)->click();
    setup()->OkButton->click();
    EXPECT_FALSE(setup()->isVisible());

    auto expectWritten = [this](const std::map<QString, int> &values) {
        const IniFile ini(settingsFile());
        for (const auto &[key, value] : values)
            EXPECT_EQ(ini.readInteger("COMSETTINGS", key, -100), value) << key.toStdString();
    };
    // Read straight after the click, as a killed program leaves the file.
    expectWritten({{"PORT", 0},
                   {"PORTSECOND", 0},
                   {"BAUDRATE", 8},
                   {"PARITY", 2},
                   {"DATABITS", 3},
                   {"STOPBITS", 2},
                   {"HANDSHAKING", 0}});

    named<QPushButton>(mainForm(), "ConfigureButt")->click();
    // Hiding kept the choices.
    EXPECT_EQ(choices(), (Choices{0, 0, "19200", "Even", "7", "2", false}));
    setup()->HandShaking->click();
    ASSERT_TRUE(setup()->close()); // the close box
    EXPECT_FALSE(setup()->isVisible());
    expectWritten({{"BAUDRATE", 8}, {"HANDSHAKING", 1}});
    EXPECT_TRUE(dialogs.shown.empty());
}

// Cancel, or Escape, puts back what the window was shown with: nothing
// reaches the file or a port opened afterwards, and the next Ok writes the
// old choices, not the abandoned ones.
TEST_F(PortSetup, CancelAndEscapeLeaveEverythingAsItWas)
{
    for (const bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "Cancel");
        writeListedPorts(3, "[COMSETTINGS]\nPORT=1\nPORTSECOND=2\nBAUDRATE=8\nPARITY=2\n"
                            "DATABITS=3\nSTOPBITS=1\nHANDSHAKING=1\n");
        start();
        const QByteArray before = settings();
        const Choices loaded = choices();
        ASSERT_EQ(loaded, (Choices{1, 2, "19200", "Even", "7", "1.5", true}));

        named<QPushButton>(mainForm(), "ConfigureButt")->click();
        ASSERT_TRUE(setupActive());
        setup()->ComPorts->button(0)->click();
        setup()->OtherComPorts->button(1)->click();
        setup()->BaudRate->setCurrentIndex(2);
        setup()->Parity->button(0)->click();
        setup()->DataBits->button(0)->click();
        setup()->StopBits->button(2)->click();
        setup()->HandShaking->click();
        setup()->SoftHandShaking->click();
        ASSERT_EQ(choices(), (Choices{0, 1, "600", "None", "5", "2", false}));

        if (escape)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        else
            setup()->CancelButton->click();

        EXPECT_FALSE(setup()->isVisible());
        EXPECT_EQ(choices(), loaded);
        EXPECT_FALSE(setup()->SoftHandShaking->isChecked());
        EXPECT_EQ(settings(), before);
        auto *port = find<SerialPort>(QStringLiteral("FirstPort"));
        mainForm()->CopyPortSettings(port, mainForm()->portSettings().FirstIndex());
        EXPECT_EQ(port->NewComport(), "/dev/pts/41");
        EXPECT_EQ(port->BaudRate(), BaudRateChoice::Baud19200);
        EXPECT_EQ(port->DataBits(), DataBitsChoice::Bits7);

        named<QPushButton>(mainForm(), "ConfigureButt")->click();
        setup()->OkButton->click();
        EXPECT_EQ(IniFile(settingsFile()).readInteger("COMSETTINGS", "BAUDRATE", -100), 8);
        EXPECT_EQ(IniFile(settingsFile()).readInteger("COMSETTINGS", "PORT", -100), 1);
        EXPECT_TRUE(dialogs.shown.empty());
        shutDown();
    }
}

// Tab goes through the window in reading order, one stop per group, on its
// choice: the port lists, baud rate, parity, data bits, stop bits, the two
// handshaking boxes, then Ok and Cancel; every stop is a control that
// shows focus, never the scrolling area inside a group.
TEST_F(PortSetup, TabVisitsTheWindowInReadingOrderOnEachGroupsChoice)
{
    writeListedPorts(3, "[COMSETTINGS]\nPORT=1\nPORTSECOND=2\nPARITY=2\nDATABITS=3\n"
                        "STOPBITS=2\n");
    start();
    named<QPushButton>(mainForm(), "ConfigureButt")->click();
    ASSERT_TRUE(setupActive());

    auto stop = [this]() -> QString {
        QWidget *w = QApplication::focusWidget();
        if (!w)
            return "nothing";
        if (w == setup()->BaudRate || setup()->BaudRate->isAncestorOf(w))
            return "BaudRate";
        if (auto *radio = qobject_cast<QRadioButton *>(w)) {
            for (RadioGroup *group : setup()->findChildren<RadioGroup *>()) {
                if (group->isAncestorOf(radio))
                    return group->objectName() + " " + radio->text();
            }
        }
        return w->objectName().isEmpty() ? w->metaObject()->className() : w->objectName();
    };
    const QStringList order{"ComPorts /dev/pts/41",
                            "OtherComPorts /dev/pts/42",
                            "BaudRate",
                            "Parity Even",
                            "DataBits 7",
                            "StopBits 2",
                            "HandShaking",
                            "SoftHandShaking",
                            "Button1",
                            "CancelButton"};
    // The window opens on its first stop.
    EXPECT_EQ(stop().toStdString(), order.first().toStdString());
    QStringList visited{stop()};
    for (int i = 0; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << stop();
    }
    EXPECT_EQ(visited.join(" | ").toStdString(),
              (order + QStringList{order.first()}).join(" | ").toStdString());
    // Keyboard focus is drawn: the window knows it moved by key.
    EXPECT_TRUE(setup()->testAttribute(Qt::WA_KeyboardFocusChange));

    // Backwards from Ok ends on the stop bits' choice.
    setup()->OkButton->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(stop().toStdString(), "StopBits 2");
}

TEST_F(PortSetup, OkOrTheCloseBoxOnAReadOnlySettingsFileShowsTheWriteError)
{
    for (const bool ok : {true, false}) {
        SCOPED_TRACE(ok ? "Ok" : "close box");
        // Writable again for the next round (absent in the first).
        ::chmod(QFile::encodeName(settingsFile()).constData(), 0644);
        writeListedPorts(2);
        start();
        dialogs.shown.clear();
        ASSERT_EQ(::chmod(QFile::encodeName(settingsFile()).constData(), 0444), 0);
        named<QPushButton>(mainForm(), "ConfigureButt")->click();
        if (ok)
            setup()->OkButton->click();
        else
            setup()->close();

        EXPECT_EQ(dialogs.texts("error"),
                  (QStringList{"Unable to write to " + settingsFile() + "."}));
        EXPECT_FALSE(setup()->isVisible());
        shutDown();
    }
}

// A port that cannot be opened says which device and why, under the fixed
// text, whether Receive or a monitor's Start wanted it; a permission
// problem comes with the hint that fixes it.
TEST_F(PortSetup, PortErrorsNameTheDeviceAndTheSystemsReason)
{
    const QString denied = "/dev/ttyDENIED7";
    const QString busy = "/dev/ttyBUSY7";
    const QString missing = dir.filePath("dev/ttyGONE7");
    CommDeviceRegistration deniedDevice(denied, [] {
        return CommOpenResult{nullptr, CommOpenError::CannotOpen, EACCES, {}};
    });
    CommDeviceRegistration busyDevice(busy, [] {
        return CommOpenResult{nullptr, CommOpenError::CannotOpen, EBUSY, {}};
    });
    const struct {
        QString port;
        QString detail;
    } cases[] = {
        {denied, denied + ": Permission denied — is your user in the dialout group?"},
        {busy, busy + ": Device or resource busy"},
        {missing, missing + ": No such file or directory"},
    };
    for (const auto &c : cases) {
        for (const bool monitor : {false, true}) {
            SCOPED_TRACE(c.port.toStdString() + (monitor ? " Start" : " Receive"));
            writeSettings("[SERIAL PORTS]\nport=" + c.port.toUtf8() + "\n");
            start();
            dialogs.shown.clear();
            if (monitor) {
                auto *first = mainForm()->findChild<MonitorWindow *>("Ruduvov1");
                ASSERT_NE(first, nullptr);
                first->StartButton->click();
            } else {
                named<QPushButton>(mainForm(), "ReceiveButt")->click();
            }
            ASSERT_FALSE(dialogs.shown.empty());
            EXPECT_EQ(dialogs.shown.back().kind, "error");
            EXPECT_EQ(dialogs.shown.back().text, "Error opening com port.");
            EXPECT_EQ(dialogs.shown.back().detail, c.detail);
            shutDown();
        }
    }
}

// A settings file that cannot be written is said once in a run: not again
// after every File > Open (each writes the folder), every "&Ok", nor at the
// end.
TEST_F(PortSetup, UnwritableSettingsAreToldOncePerRun)
{
    writeListedPorts(1);
    start();
    ASSERT_EQ(::chmod(QFile::encodeName(settingsFile()).constData(), 0444), 0);
    for (int i = 0; i < 3; ++i)
        find<QAction>("FileOpenItem")->trigger(); // cancelled
    for (int i = 0; i < 2; ++i) {
        named<QPushButton>(mainForm(), "ConfigureButt")->click();
        setup()->OkButton->click();
        EXPECT_FALSE(setup()->isVisible());
    }
    named<QPushButton>(mainForm(), "ConfigureButt")->click();
    setup()->close();
    shutDown();
    EXPECT_EQ(dialogs.texts("error"), (QStringList{"Unable to write to " + settingsFile() + "."}));
    for (const auto &box : dialogs.shown) {
        if (box.kind == "error") {
            EXPECT_EQ(box.detail, "The file is read-only");
        }
    }

    // The next run tells it again.
    dialogs.shown.clear();
    start();
    find<QAction>("FileOpenItem")->trigger();
    EXPECT_EQ(dialogs.texts("error"), (QStringList{"Unable to write to " + settingsFile() + "."}));
}

} // namespace
