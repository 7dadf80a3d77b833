/*
 * Works out the line settings and the device path for a command from its options and the settings
 * file. line() merges the two field by field, while resolvePort() turns a port argument or a
 * stored position into a path. Both read the file afresh on each call; the object itself keeps
 * only the file's name.
 */
#include "line_setup.h"

#include "devices/serial_port_list.h"
#include "os/ini_file.h"

#include <QDir>
#include <QFileInfo>

// Made absolute here, so a later change of the working directory cannot switch files, and messages
// show the full path.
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
    // A handshake option decides both flags: RtsCts over a stored XON/XOFF gives rtsCts true and
    // xonXoff false, never a mix.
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
        // The stored position is a zero-based index into the list as it is now: with 3 ports, 0 to
        // 2 pass. The check for a negative value must precede the cast to size_t below.
        const std::vector<SerialPortEntry> ports = SerialPortList(fileName_).ports();
        if (*position < 0 || *position >= static_cast<int>(ports.size())) {
            error = QStringLiteral("the port chosen in %1 (position %2) is not in the port list")
                        .arg(fileName_)
                        .arg(*position);
            return QString();
        }
        return ports[static_cast<size_t>(*position)].path;
    }
    return SerialPortList::deviceOf(fileName_, port, error);
}
