/*
 * Fills a StoredLine from one section of an ini file, key by key, then replaces the single data
 * size that Linux cannot provide.
 */
#include "serial/stored_line.h"

#include "os/ini_file.h"
#include "serial/serial_port.h"

StoredLine ReadStoredLine(const QString &iniFileName)
{
    const QString section = QStringLiteral("COMSETTINGS");
    const IniFile ini(iniFileName);
    StoredLine line;
    // Callers pass the field's own current value as `def`, so the defaults live only in
    // StoredLine's initialisers.
    auto ordinal = [&](const char *key, int def) {
        return ini.readInteger(section, QLatin1String(key), def);
    };
    line.baudOrdinal = ordinal("BAUDRATE", line.baudOrdinal);
    line.parityOrdinal = ordinal("PARITY", line.parityOrdinal);
    line.dataBitsOrdinal = ordinal("DATABITS", line.dataBitsOrdinal);
    line.stopBitsOrdinal = ordinal("STOPBITS", line.stopBitsOrdinal);
    line.rtsCts = ini.readBool(section, QStringLiteral("HANDSHAKING"), line.rtsCts);
    line.xonXoff = ini.readBool(section, QStringLiteral("SOFTHANDSHAKING"), line.xonXoff);
    // Only the returned struct changes; the file is not rewritten here, so a stored DATABITS=0
    // becomes ordinal 4 with a note on each read.
    if (line.dataBitsOrdinal == static_cast<int>(DataBitsChoice::Bits4)) {
        line.dataBitsOrdinal = static_cast<int>(DataBitsChoice::Bits8);
        line.note = QStringLiteral("%1 asks for 4 data bits (DATABITS=0 in [COMSETTINGS]), which "
                                   "a Linux serial port cannot do; 8 data bits are used")
                        .arg(iniFileName);
    }
    return line;
}
