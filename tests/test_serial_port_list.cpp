/*
 * Checks how a port list is put together from two sources: paths the user wrote in an ini file and
 * terminal devices found in a sysfs tree. Three of the tests build a fixture whose constructor
 * fills a temporary sysfs tree, write the ini file if they need one, and only then ask for the
 * ports. They compare order, removal of repeats, descriptions and labels. The last two do without
 * the fixture: one points at folders that don't exist, the other reads the machine's real sysfs.
 */
#include "devices/serial_port_list.h"

#include "support/fake_sysfs.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using testsupport::FakeSysfs;
using testsupport::ScopedTempDir;
using testsupport::writeFile;

namespace
{

// The temporary folder has to stay the first member, because the initialisers of the other three
// build their paths from it. The ini file is only named here, so a test that doesn't write it runs
// without settings.
struct Fixture {
    ScopedTempDir dir;
    FakeSysfs sys{dir.filePath("sys")};
    QString dev = dir.filePath("dev");
    QString ini = dir.filePath("kescomm.ini");

    Fixture()
    {
        QDir().mkpath(dev);
        // Made in an order unlike the expected one, since the folder lists
        // alphabetically (ttyS10 before ttyS2, ttyACM before ttyS).
        sys.usbDevice("pci0/usb1/1-2", nullptr, "Arduino Uno");
        // The tty hangs below the USB interface, while the product name belongs to its parent 1-2.
        // With no manufacturer given, the expected description is just "Arduino Uno".
        sys.tty("ttyACM0", "pci0/usb1/1-2/1-2:1.0");
        sys.tty("ttyAMA0", "platform/fe201000.serial", "32");
        sys.tty("ttyS10", "platform/serial8250", "4");
        sys.tty("ttyS1", "platform/serial8250", "0"); // phantom: no UART answered
        sys.tty("ttyS2", "platform/serial8250", "4");
        sys.tty("ttyS0", "pnp0/00:00", "4");
        sys.usbDevice("pci0/usb1/1-1", "FTDI", "FT232R USB UART");
        // This tty sits one level deeper than ttyACM0, so its adapter has to be found at a
        // different distance up the path.
        sys.tty("ttyUSB0", "pci0/usb1/1-1/1-1:1.0/ttyUSB0");
        sys.virtualTty("tty0");
        sys.virtualTty("ptmx");
    }

    // Write the ini file before calling this, since each call makes a new list from the paths.
    SerialPortList list() const { return SerialPortList(ini, sys.classTty(), dev); }
    QString devPath(const QString &name) const { return dev + "/" + name; }
};

QStringList paths(const std::vector<SerialPortEntry> &entries)
{
    QStringList list;
    for (const SerialPortEntry &e : entries)
        list << e.path;
    return list;
}

TEST(SerialPortList, SystemPortsInFamilyAndNumericOrderWithoutPhantoms)
{
    Fixture f;
    const std::vector<SerialPortEntry> ports = f.list().ports();

    // Within a family the number decides, so ttyS2 precedes ttyS10, which a plain string sort
    // would reverse. ttyS1, tty0 and ptmx must be missing.
    EXPECT_EQ(paths(ports),
              (QStringList{f.devPath("ttyS0"), f.devPath("ttyS2"), f.devPath("ttyS10"),
                           f.devPath("ttyUSB0"), f.devPath("ttyACM0"), f.devPath("ttyAMA0")}));
    ASSERT_EQ(ports.size(), 6u);
    EXPECT_EQ(ports[0].description, QString());
    EXPECT_EQ(ports[3].description, QStringLiteral("FTDI FT232R USB UART"));
    EXPECT_EQ(ports[4].description, QStringLiteral("Arduino Uno"));
    EXPECT_EQ(ports[5].description, QString());
}

TEST(SerialPortList, ListedPathsComeFirstInFileOrderAndAreNotRepeated)
{
    Fixture f;
    // The by-id link resolves to ttyUSB0, which must then not appear again.
    QDir().mkpath(f.dev + "/serial/by-id");
    // An ordinary file stands in for the device, giving the link below something to resolve to.
    writeFile(f.devPath("ttyUSB0"), "");
    FakeSysfs::link("../../ttyUSB0", f.dev + "/serial/by-id/usb-FTDI_FT232R-if00-port0");
    // Six keys yield four entries: the second /dev/pts/7 and the blank value drop out, and the
    // spaces around /dev/rfcomm0 are trimmed.
    writeFile(f.ini, "[DEFAULT]\r\nFONT SIZE=8\r\n"
                     "[Serial Ports]\r\n"
                     "zeta=/dev/pts/7\r\n"
                     "bluetooth= /dev/rfcomm0 \r\n"
                     "again=/dev/pts/7\r\n"
                     "blank=\r\n"
                     "uart=" +
                         f.devPath("ttyS2").toUtf8() +
                         "\r\n"
                         "adapter=" +
                         f.dev.toUtf8() +
                         "/serial/by-id/usb-FTDI_FT232R-if00-port0\r\n"
                         "[COMSETTINGS]\r\nPORT=0\r\n");

    const std::vector<SerialPortEntry> ports = f.list().ports();

    const QString byId = f.dev + "/serial/by-id/usb-FTDI_FT232R-if00-port0";
    // Of the six system ports, ttyS2 and ttyUSB0 are already listed, so four follow the user's
    // four.
    EXPECT_EQ(paths(ports), (QStringList{"/dev/pts/7", "/dev/rfcomm0", f.devPath("ttyS2"), byId,
                                         f.devPath("ttyS0"), f.devPath("ttyS10"),
                                         f.devPath("ttyACM0"), f.devPath("ttyAMA0")}));
    // A link the user listed still tells which adapter it is.
    ASSERT_GE(ports.size(), 4u);
    EXPECT_EQ(ports[3].description, QStringLiteral("FTDI FT232R USB UART"));
}

TEST(SerialPortList, NetworkAddressesAreListedInFileOrderUnderTheirKeyNames)
{
    Fixture f;
    // The section name is in capitals here and in mixed case in the test above, and both must be
    // found. "copy" repeats the first address, so only the name "Lathe" survives.
    writeFile(f.ini, "[SERIAL PORTS]\r\n"
                     "Lathe=rfc2217://lathe-box.shop:2001\r\n"
                     "bench=/dev/pts/7\r\n"
                     "Mill 2= tcp://[fe80::1]:4001 \r\n"
                     "copy=rfc2217://lathe-box.shop:2001\r\n"
                     "typo=tcp://no port\r\n");

    const std::vector<SerialPortEntry> ports = f.list().ports();

    ASSERT_GE(ports.size(), 4u);
    struct Expected {
        QString path, name, label;
    };
    // A device path gets no name even though its key is "bench", so its label is the bare path.
    const Expected expected[] = {
        {"rfc2217://lathe-box.shop:2001", "Lathe", "Lathe \u2014 rfc2217://lathe-box.shop:2001"},
        {"/dev/pts/7", "", "/dev/pts/7"},
        {"tcp://[fe80::1]:4001", "Mill 2", "Mill 2 \u2014 tcp://[fe80::1]:4001"},
        // Listed as written: opening it tells what is wrong with it.
        {"tcp://no port", "typo", "typo \u2014 tcp://no port"},
    };
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(ports[i].path, expected[i].path) << i;
        EXPECT_EQ(ports[i].name, expected[i].name) << i;
        EXPECT_EQ(ports[i].label(), expected[i].label) << i;
    }
    EXPECT_EQ(ports[0].description, QStringLiteral("Network port (telnet with RFC 2217)"));
    EXPECT_EQ(ports[2].description, QStringLiteral("Network port (raw TCP)"));
    // The system's ports follow as before.
    EXPECT_EQ(ports[4].path, f.devPath("ttyS0"));
}

TEST(SerialPortList, NoSettingsAndNoSysfsGiveAnEmptyList)
{
    ScopedTempDir dir;
    const SerialPortList list(dir.filePath("missing.ini"), dir.filePath("no-sys/class/tty"),
                              dir.filePath("dev"));
    EXPECT_TRUE(list.ports().empty());
}

TEST(SerialPortList, RealSysfsListsOnlyDevicesThatExist)
{
    // Whatever this machine has: every entry must be a ttyS/ttyUSB/ttyACM-like
    // device node with a sysfs device, never a virtual console or ptmx.
    ScopedTempDir dir;
    // With no ini file, entries can come only from the system. A machine without serial ports
    // passes with no iterations.
    for (const SerialPortEntry &entry : SerialPortList(dir.filePath("none.ini")).ports()) {
        EXPECT_TRUE(entry.path.startsWith("/dev/tty")) << entry.path.toStdString();
        EXPECT_FALSE(entry.path == "/dev/tty" || entry.path == "/dev/ptmx");
        // Skips the five characters of "/dev/", so "/dev/ttyS0" gives "ttyS0".
        const QString name = entry.path.mid(5);
        EXPECT_TRUE(QFile::exists("/sys/class/tty/" + name + "/device")) << name.toStdString();
    }
}

} // namespace
