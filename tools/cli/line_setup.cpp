#include "line_setup.h"

#include "devices/serial_port_list.h"
#include "os/ini_file.h"

#include <QDir>
#include <QFileInfo>

LineSetup::LineSetup(const CliOptions &options)
    : fileName_(options.settingsFile.isEmpty()
                    ? QDir::current().absoluteFilePath(QStringLiteral("kescomm.ini"))
                    : QFileInfo(options.settingsFile).absoluteFilePath())
{
}

ChosenLine LineSetup::line(const CliOptions &options) const
{
    // The window reads the same keys the same way, so a folder's first
    // start and a script run in it give a port the same line.
    QString storedNote;
    const LineSettings stored = LineSettings::load(IniFile(fileName_), &storedNote);
    ChosenLine chosen = line(options, stored);
    // The only note is about the stored data bits; an option replaces them.
    if (!options.dataBitsOrdinal)
        chosen.note = storedNote;
    return chosen;
}

ChosenLine LineSetup::line(const CliOptions &options, const LineSettings &stored) const
{
    ChosenLine chosen;
    LineSettings &s = chosen.settings;
    s.baudOrdinal = options.baudOrdinal.value_or(stored.baudOrdinal);
    s.parityOrdinal = options.parityOrdinal.value_or(stored.parityOrdinal);
    s.dataBitsOrdinal = options.dataBitsOrdinal.value_or(stored.dataBitsOrdinal);
    s.stopBitsOrdinal = options.stopBitsOrdinal.value_or(stored.stopBitsOrdinal);
    if (options.handshake) {
        s.rtsCts = *options.handshake == CliOptions::Handshake::RtsCts;
        s.xonXoff = *options.handshake == CliOptions::Handshake::XonXoff;
    } else {
        s.rtsCts = stored.rtsCts;
        s.xonXoff = stored.xonXoff;
    }
    return chosen;
}

QString LineSetup::resolvePort(const QString &port, bool secondPort, QString &error) const
{
    if (port.isEmpty()) {
        const LineSettings stored = LineSettings::load(IniFile(fileName_));
        const std::optional<int> position = secondPort ? stored.secondPort : stored.firstPort;
        if (!position) {
            error =
                QStringLiteral("no port given (--port PORT) and none chosen in %1").arg(fileName_);
            return QString();
        }
        const std::vector<SerialPortEntry> ports = SerialPortList(fileName_).ports();
        if (*position < 0 || *position >= static_cast<int>(ports.size())) {
            error = QStringLiteral("the port chosen in %1 (position %2) is not in the port list")
                        .arg(fileName_)
                        .arg(*position);
            return QString();
        }
        return ports[static_cast<size_t>(*position)].path;
    }
    if (port.contains(QLatin1Char('/')))
        return port; // a path, or an rfc2217:// or tcp:// address
    const IniFile ini(fileName_);
    const QString section = QLatin1String(SerialPortList::SectionName);
    for (const QString &name : ini.readSection(section)) {
        if (name.compare(port, Qt::CaseInsensitive) == 0)
            return ini.readString(section, name, QString());
    }
    const QString device = QStringLiteral("/dev/") + port;
    if (QFileInfo::exists(device))
        return device;
    error = QStringLiteral("no port '%1': not a path, not a name in [SERIAL PORTS] of %2, "
                           "and no %3")
                .arg(port, fileName_, device);
    return QString();
}
