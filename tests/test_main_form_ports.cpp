// The setup window as the main window drives it: the port lists at start,
// "COMSETTINGS" in and out, and the buttons that show, hide and save.
#include "devices/comm_device.h"
#include "devices/serial_port_list.h"
#include "monitor/ruduvov1.h"
#include "os/ini_file.h"
#include "serial/rezovov32.h"
#include "shell/comms_setup.h"
#include "support/fake_port_server.h"
#include "support/fake_sysfs.h"
#include "support/main_form_fixture.h"
#include "support/wait.h"
#include "widgets/drop_down_list.h"
#include "widgets/flat_button.h"
#include "widgets/radio_group.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QPushButton>
#include <QRadioButton>
#include <gtest/gtest.h>

#include <ostream>
#include <sys/stat.h>

using testsupport::FakePortServer;
using testsupport::FakeSysfs;
using testsupport::MainFormFixture;

namespace
{

struct Choices {
    int port, second, baud, parity, dataBits, stopBits;
    bool handShaking;
    bool operator==(const Choices &) const = default;
};

// Every test gets a sysfs of its own, empty unless the test adds ports, so
// the machine's own serial ports never change what a test sees.
class PortSetup : public MainFormFixture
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

    TCommsSetup *setup() const { return mainForm()->CommsSetup; }

    Choices choices() const
    {
        return {setup()->ComPorts->itemIndex(),   setup()->OtherComPorts->itemIndex(),
                setup()->BaudRate->itemIndex(),   setup()->Parity->itemIndex(),
                setup()->DataBits->itemIndex(),   setup()->StopBits->itemIndex(),
                setup()->HandShaking->isChecked()};
    }

    FakeSysfs sys;
};

std::ostream &operator<<(std::ostream &os, const Choices &c)
{
    return os << "{" << c.port << "," << c.second << "," << c.baud << "," << c.parity << ","
              << c.dataBits << "," << c.stopBits << "," << c.handShaking << "}";
}

TEST_F(PortSetup, WithoutStoredSettingsTheDefaultsAreChosen)
{
    writeListedPorts(3);
    start();

    // First and second listed port, 110 baud, no parity, 7 data bits, 1 stop
    // bit, no handshaking.
    EXPECT_EQ(choices(), (Choices{0, 1, 0, 0, 3, 0, false}));
    EXPECT_EQ(setup()->BaudRate->text(), "110");
    EXPECT_EQ(setup()->DataBits->item(3), "7");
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
    auto *transfer = mainForm()->findChild<TREZOvov32 *>(QStringLiteral("TransferPort"));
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
        // Every value as stored.
        StoredCase{3,
                   "PORT=2\nPORTSECOND=0\nBAUDRATE=12\nPARITY=4\nDATABITS=0\nSTOPBITS=2\n"
                   "HANDSHAKING=1\n",
                   {2, 0, 12, 4, 0, 2, true}},
        // Ports beyond the list fall back to 0 and 1.
        StoredCase{3, "PORT=5\nPORTSECOND=5\n", {0, 1, 0, 0, 3, 0, false}},
        // One port: both groups choose it, whatever the second says.
        StoredCase{1, "PORTSECOND=1\n", {0, 0, 0, 0, 3, 0, false}},
        StoredCase{1, "PORTSECOND=7\n", {0, 0, 0, 0, 3, 0, false}},
        // Negative positions pass the test against the count: no choice.
        StoredCase{3, "PORT=-1\nPORTSECOND=-4\n", {-1, -1, 0, 0, 3, 0, false}},
        // No ports at all: neither group has a choice.
        StoredCase{0, "PORT=0\nPORTSECOND=1\n", {-1, -1, 0, 0, 3, 0, false}},
        // A radio group clamps at its last entry, the baud rate list shows
        // nothing outside its entries.
        StoredCase{
            3, "PARITY=9\nBAUDRATE=20\nDATABITS=5\nSTOPBITS=3\n", {0, 1, -1, 4, 4, 2, false}},
        StoredCase{
            3, "BAUDRATE=-1\nPARITY=-2\nDATABITS=-1\nSTOPBITS=-9\n", {0, 1, -1, -1, -1, -1, false}},
        // Not numbers read as the defaults; hex reads as a number; a rate
        // written instead of its position is a position beyond the list; any
        // non-zero handshaking value is on.
        StoredCase{3,
                   "PORT=abc\nPORTSECOND=\nBAUDRATE=9600\nPARITY=$2\nDATABITS=0x4\n"
                   "HANDSHAKING=7\n",
                   {0, 1, -1, 2, 4, 0, true}},
        StoredCase{3, "HANDSHAKING=yes\n", {0, 1, 0, 0, 3, 0, false}}));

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
                   {"PARITY", "4"},      {"DATABITS", "3"},       {"STOPBITS", "0"},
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
        auto *port = find<TREZOvov32>(QLatin1String(name));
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

    mainForm()->ConfigureButt->click();
    EXPECT_TRUE(setup()->isVisible());
    setup()->hide();

    // The first showing put it over the main window; after that it stays
    // where the user moved it.
    const QPoint offset = setup()->frameGeometry().center() - mainForm()->frameGeometry().center();
    // (The frame's own size is known only once shown: a title bar's worth.)
    EXPECT_LE(offset.manhattanLength(), 40);
    setup()->move(setup()->pos() + QPoint(40, -30));
    const QPoint moved = setup()->pos();

    mainForm()->RS232port1->trigger();
    EXPECT_TRUE(setup()->isVisible());
    EXPECT_EQ(setup()->pos(), moved);
    // Not modal: the main window's commands stay usable meanwhile.
    EXPECT_TRUE(mainForm()->ConfigureButt->isEnabled());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// As a new user does it: two ptys listed, 9600 baud, Even, 7 data bits, 2
// stop bits; "&Ok" writes nothing, the close box writes "COMSETTINGS".
TEST_F(PortSetup, OkWritesNothingAndTheCloseBoxSaves)
{
    writeListedPorts(2);
    start();
    const QByteArray before = settings();
    mainForm()->ConfigureButt->click();
    EXPECT_EQ(setup()->ComPorts->items(), (QStringList{"/dev/pts/40", "/dev/pts/41"}));
    EXPECT_EQ(setup()->OtherComPorts->items(), (QStringList{"/dev/pts/40", "/dev/pts/41"}));

    setup()->BaudRate->setCurrentIndex(6);
    setup()->Parity->button(2)->click();
    setup()->DataBits->button(3)->click();
    setup()->StopBits->button(2)->click();
    setup()->Button1->click();

    EXPECT_FALSE(setup()->isVisible());
    EXPECT_EQ(settings(), before);

    mainForm()->ConfigureButt->click();
    // Hiding kept the choices.
    EXPECT_EQ(choices(), (Choices{0, 1, 6, 2, 3, 2, false}));
    ASSERT_TRUE(setup()->close()); // the close box
    EXPECT_FALSE(setup()->isVisible());

    IniFile ini(settingsFile());
    struct {
        const char *key;
        int value;
    } written[] = {{"PORT", 0},     {"PORTSECOND", 1}, {"BAUDRATE", 6},   {"PARITY", 2},
                   {"DATABITS", 3}, {"STOPBITS", 2},   {"HANDSHAKING", 0}};
    for (const auto &w : written)
        EXPECT_EQ(ini.readInteger("COMSETTINGS", w.key, -100), w.value) << w.key;
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(PortSetup, CloseBoxOnAReadOnlySettingsFileShowsTheWriteError)
{
    writeListedPorts(2);
    start();
    ASSERT_EQ(::chmod(QFile::encodeName(settingsFile()).constData(), 0444), 0);
    mainForm()->ConfigureButt->click();
    setup()->close();

    EXPECT_EQ(dialogs.texts("error"), (QStringList{"Unable to write to " + settingsFile() + "."}));
    EXPECT_FALSE(setup()->isVisible());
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
                auto *first = mainForm()->findChild<TRuduvov1 *>("Ruduvov1");
                ASSERT_NE(first, nullptr);
                first->FlatSpeedButton1->click();
            } else {
                mainForm()->ReceiveButt->click();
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
// after every File > Open (each writes the folder), nor at the end.
TEST_F(PortSetup, UnwritableSettingsAreToldOncePerRun)
{
    writeListedPorts(1);
    start();
    ASSERT_EQ(::chmod(QFile::encodeName(settingsFile()).constData(), 0444), 0);
    for (int i = 0; i < 3; ++i)
        find<QAction>("FileOpenItem")->trigger(); // cancelled
    mainForm()->ConfigureButt->click();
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
