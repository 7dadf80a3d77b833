#pragma once
// The serial ports offered to the user, in a stable order: first the device
// paths and network addresses the user lists in the settings file (section
// "SERIAL PORTS", any key names, file order), so ptys, rfcomm links, board
// UARTs and ports of serial device servers (rfc2217://HOST:PORT,
// tcp://HOST:PORT) are reachable; then the system's serial devices found in
// sysfs that are not listed yet.
#include <QString>
#include <QStringList>
#include <vector>

struct SerialPortEntry {
    QString path;        // what the user sees and what the port opens
    QString description; // USB maker and product where sysfs knows them, else empty
    // A network address's key name in the settings file ("Lathe"), which
    // tells the user which machine it is; empty for devices.
    QString name;

    // What a port list shows: the path, or the key name beside the address.
    QString label() const;
};

class SerialPortList
{
public:
    static constexpr const char *SectionName = "SERIAL PORTS";

    // `iniFileName` is the settings file; the system's ports come from the
    // system folders (below) unless others are given.
    explicit SerialPortList(QString iniFileName);
    SerialPortList(QString iniFileName, QString sysClassTty, QString devDir);

    // The folders every list made without its own looks in: /sys/class/tty
    // and /dev. Only tests that bring a fake tree change them.
    static void setSystemFolders(const QString &sysClassTty, const QString &devDir);

    std::vector<SerialPortEntry> ports() const;

    // The two halves, for callers that want only one of them.
    QStringList configuredPaths() const;
    std::vector<SerialPortEntry> systemPorts() const;

    // The device a machine's or a command's port names: a path or an
    // rfc2217:// / tcp:// address as it stands, a key of [SERIAL PORTS]
    // (without regard to case), a device name under /dev. Empty, with
    // `error` saying why, when it names none; `port` must not be empty.
    static QString deviceOf(const QString &iniFileName, const QString &port, QString &error);

    // Orders tty names: ttyS before ttyUSB before ttyACM, any other family
    // after them by name; numbers within a family in numeric order.
    static bool nameLess(const QString &a, const QString &b);

private:
    QString usbDescription(const QString &deviceDir) const;

    QString IniFileName;
    QString SysClassTty;
    QString DevDir;
};
