#include "devices/serial_port_list.h"

#include "devices/network_address.h"
#include "os/ini_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace
{

QString readAttribute(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // sysfs attributes are one short line; a page is their upper bound.
    return QString::fromLatin1(file.read(4096)).trimmed();
}

struct TtyName {
    QString family;
    qulonglong number = 0;
    bool hasNumber = false;
};

TtyName splitName(const QString &name)
{
    qsizetype digits = name.size();
    while (digits > 0 && name.at(digits - 1).isDigit())
        --digits;
    TtyName split;
    split.family = name.left(digits);
    if (digits < name.size())
        split.number = name.mid(digits).toULongLong(&split.hasNumber);
    return split;
}

int familyRank(const QString &family)
{
    if (family == QLatin1String("ttyS"))
        return 0;
    if (family == QLatin1String("ttyUSB"))
        return 1;
    if (family == QLatin1String("ttyACM"))
        return 2;
    return 3;
}

// A listed path and the device it resolves to both count as listed, so a
// /dev/serial/by-id link does not bring its ttyUSB in a second time (the two
// entries would fight over one exclusively opened device).
void addListed(QSet<QString> &listed, const QString &path)
{
    listed.insert(path);
    const QString target = QFileInfo(path).canonicalFilePath();
    if (!target.isEmpty())
        listed.insert(target);
}

bool isListed(const QSet<QString> &listed, const QString &path)
{
    if (listed.contains(path))
        return true;
    const QString target = QFileInfo(path).canonicalFilePath();
    return !target.isEmpty() && listed.contains(target);
}

QString systemSysClassTty = QStringLiteral("/sys/class/tty");
QString systemDevDir = QStringLiteral("/dev");

} // namespace

QString SerialPortEntry::label() const
{
    if (name.isEmpty())
        return path;
    return name + QStringLiteral(" \u2014 ") + path;
}

void SerialPortList::setSystemFolders(const QString &sysClassTty, const QString &devDir)
{
    systemSysClassTty = sysClassTty;
    systemDevDir = devDir;
}

SerialPortList::SerialPortList(QString iniFileName)
    : SerialPortList(std::move(iniFileName), systemSysClassTty, systemDevDir)
{
}

SerialPortList::SerialPortList(QString iniFileName, QString sysClassTty, QString devDir)
    : IniFileName(std::move(iniFileName)), SysClassTty(std::move(sysClassTty)),
      DevDir(std::move(devDir))
{
}

bool SerialPortList::nameLess(const QString &a, const QString &b)
{
    const TtyName na = splitName(a);
    const TtyName nb = splitName(b);
    const int ra = familyRank(na.family);
    const int rb = familyRank(nb.family);
    if (ra != rb)
        return ra < rb;
    if (na.family != nb.family)
        return na.family < nb.family;
    if (na.hasNumber != nb.hasNumber)
        return !na.hasNumber;
    if (na.number != nb.number)
        return na.number < nb.number;
    return a < b;
}

QStringList SerialPortList::configuredPaths() const
{
    const IniFile ini(IniFileName);
    const QString section = QString::fromLatin1(SectionName);
    QStringList paths;
    QSet<QString> seen;
    for (const QString &key : ini.readSection(section)) {
        const QString path = ini.readString(section, key, QString()).trimmed();
        if (path.isEmpty() || seen.contains(path))
            continue;
        seen.insert(path);
        paths.append(path);
    }
    return paths;
}

std::vector<SerialPortEntry> SerialPortList::systemPorts() const
{
    const QDir root(SysClassTty);
    QStringList names;
    for (const QString &name :
         root.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        // Only ttys with a device behind them are ports; virtual consoles,
        // ptmx and the like have no "device" link.
        const QString dir = root.filePath(name);
        if (!QFileInfo::exists(dir + QLatin1String("/device")))
            continue;
        // serial_core registers a tty for every possible 8250 line; a "type"
        // of 0 means no UART answered there, and opening it would fail.
        const QString type = readAttribute(dir + QLatin1String("/type"));
        bool numeric = false;
        const int typeValue = type.toInt(&numeric);
        if (numeric && typeValue == 0)
            continue;
        names.append(name);
    }
    std::sort(names.begin(), names.end(), nameLess);

    std::vector<SerialPortEntry> ports;
    ports.reserve(static_cast<size_t>(names.size()));
    for (const QString &name : names) {
        const QString device =
            QFileInfo(root.filePath(name) + QLatin1String("/device")).canonicalFilePath();
        ports.push_back({DevDir + QLatin1Char('/') + name, usbDescription(device), {}});
    }
    return ports;
}

QString SerialPortList::usbDescription(const QString &deviceDir) const
{
    // A ttyUSB's device is the usb-serial port below the interface, a
    // ttyACM's the interface itself; the USB device that names its maker and
    // product is one or two levels up. A few levels bound the walk.
    QDir dir(deviceDir);
    for (int level = 0; level < 4 && !deviceDir.isEmpty(); ++level) {
        if (QFileInfo::exists(dir.filePath(QStringLiteral("idVendor")))) {
            QStringList parts;
            for (const char *attribute : {"manufacturer", "product"}) {
                const QString text = readAttribute(dir.filePath(QLatin1String(attribute)));
                if (!text.isEmpty())
                    parts.append(text);
            }
            return parts.join(QLatin1Char(' '));
        }
        if (!dir.cdUp())
            break;
    }
    return {};
}

std::vector<SerialPortEntry> SerialPortList::ports() const
{
    std::vector<SerialPortEntry> system = systemPorts();
    std::vector<SerialPortEntry> list;
    QSet<QString> listed;
    const IniFile ini(IniFileName);
    const QString section = QString::fromLatin1(SectionName);
    QSet<QString> seen;
    for (const QString &key : ini.readSection(section)) {
        const QString path = ini.readString(section, key, QString()).trimmed();
        if (path.isEmpty() || seen.contains(path))
            continue;
        seen.insert(path);
        if (isNetworkAddress(path)) {
            // Not a file: nothing to resolve, no sysfs entry to match.
            const bool telnet = path.startsWith(QLatin1String("rfc2217"), Qt::CaseInsensitive);
            list.push_back({path,
                            telnet ? QStringLiteral("Network port (telnet with RFC 2217)")
                                   : QStringLiteral("Network port (raw TCP)"),
                            key});
            continue;
        }
        // A listed link to an adapter sysfs knows gets that adapter's tooltip.
        const QString target = QFileInfo(path).canonicalFilePath();
        QString description;
        for (const SerialPortEntry &entry : system) {
            if (entry.path == path ||
                (!target.isEmpty() && QFileInfo(entry.path).canonicalFilePath() == target)) {
                description = entry.description;
                break;
            }
        }
        list.push_back({path, description, {}});
        addListed(listed, path);
    }
    for (SerialPortEntry &entry : system) {
        if (isListed(listed, entry.path))
            continue;
        addListed(listed, entry.path);
        list.push_back(std::move(entry));
    }
    return list;
}

QString SerialPortList::deviceOf(const QString &iniFileName, const QString &port, QString &error)
{
    if (port.contains(QLatin1Char('/')))
        return port; // a path, or an rfc2217:// or tcp:// address
    const IniFile ini(iniFileName);
    const QString section = QLatin1String(SectionName);
    for (const QString &name : ini.readSection(section)) {
        if (name.compare(port, Qt::CaseInsensitive) == 0)
            return ini.readString(section, name, QString());
    }
    QString device = QStringLiteral("/dev/") + port;
    if (QFileInfo::exists(device))
        return device;
    error = QStringLiteral("no port '%1': not a path, not a name in [SERIAL PORTS] of %2, "
                           "and no %3")
                .arg(port, iniFileName, device);
    return QString();
}
