/*
 * Moves the serial line's settings between the settings file and a LineSettings value, and
 * translates baud rates to and from the numbers stored for them. load() starts from the struct's
 * defaults and replaces what the file supplies, and save() writes the fields back under the same
 * keys. The rate functions share one table, in which a rate's place is its stored number.
 */
#include "line/line_settings.h"

#include "os/ini_file.h"

#include <QStringList>

#include <algorithm>
#include <iterator>
#include <vector>

namespace
{

// These names are the file format: with a changed spelling, the values in existing files would no
// longer be found and the defaults would be used.
const QString Section = QStringLiteral("COMSETTINGS");
const QString FirstPortKey = QStringLiteral("PORT");
const QString SecondPortKey = QStringLiteral("PORTSECOND");
const QString BaudRateKey = QStringLiteral("BAUDRATE");
const QString ParityKey = QStringLiteral("PARITY");
const QString DataBitsKey = QStringLiteral("DATABITS");
const QString StopBitsKey = QStringLiteral("STOPBITS");
const QString RtsCtsKey = QStringLiteral("HANDSHAKING");
const QString XonXoffKey = QStringLiteral("SOFTHANDSHAKING");

// A stored position, or none when the key is missing or holds no number:
// a number reads the same under any default, anything else does not.
std::optional<int> storedPosition(const IniFile &ini, const QString &key)
{
    const QString text = ini.readString(Section, key, QString());
    // Text such as 3 reads as 3 both times, while an empty text gives 0 and then 1, and the
    // difference shows that no number was there. A stored -1 therefore stays apart from a missing
    // key.
    const int value = IniFile::parseInteger(text, 0);
    if (value != IniFile::parseInteger(text, 1))
        return std::nullopt;
    return value;
}

} // namespace

LineSettings LineSettings::load(const IniFile &ini, QString *note)
{
    LineSettings line;
    line.firstPort = storedPosition(ini, FirstPortKey);
    line.secondPort = storedPosition(ini, SecondPortKey);
    // Each field is passed as its own fallback, so the defaults are spelled only in the struct.
    line.baudOrdinal = ini.readInteger(Section, BaudRateKey, line.baudOrdinal);
    line.parityOrdinal = ini.readInteger(Section, ParityKey, line.parityOrdinal);
    line.dataBitsOrdinal = ini.readInteger(Section, DataBitsKey, line.dataBitsOrdinal);
    line.stopBitsOrdinal = ini.readInteger(Section, StopBitsKey, line.stopBitsOrdinal);
    line.rtsCts = ini.readBool(Section, RtsCtsKey, line.rtsCts);
    line.xonXoff = ini.readBool(Section, XonXoffKey, line.xonXoff);
    QString why;
    // Only the value in memory changes, as `ini` is const here; the file keeps its 0, and the note
    // returns at each load, until save() writes the 8 bits ordinal.
    if (line.dataBitsOrdinal == DataBits4) {
        line.dataBitsOrdinal = DataBits8;
        why = QStringLiteral("%1 asks for 4 data bits (DATABITS=0 in [COMSETTINGS]), which "
                             "a Linux serial port cannot do; 8 data bits are used")
                  .arg(ini.fileName());
    }
    if (note)
        *note = why;
    return line;
}

void LineSettings::save(IniFile &ini) const
{
    // Without a position the key is not touched, so whatever the file holds there stays.
    if (firstPort)
        ini.writeInteger(Section, FirstPortKey, *firstPort);
    if (secondPort)
        ini.writeInteger(Section, SecondPortKey, *secondPort);
    ini.writeInteger(Section, BaudRateKey, baudOrdinal);
    ini.writeInteger(Section, ParityKey, parityOrdinal);
    ini.writeInteger(Section, DataBitsKey, dataBitsOrdinal);
    ini.writeInteger(Section, StopBitsKey, stopBitsOrdinal);
    ini.writeBool(Section, RtsCtsKey, rtsCts);
    ini.writeBool(Section, XonXoffKey, xonXoff);
}

namespace
{

// The index is what files store, so a new rate may only be added at the end; the default ordinal 6
// is 9600 here. The order is not by size: 57600 has ordinal 13, after 256000 with 12.
constexpr std::uint32_t kRates[] = {110,    300,   600,    1200,   2400,  4800,
                                    9600,   14400, 19200,  38400,  56000, 128000,
                                    256000, 57600, 115200, 230400, 460800};

} // namespace

// No rate in the table is 0, so 0 can only mean an ordinal outside it, negative ones included.
std::uint32_t LineRates::rateOf(int ordinal)
{
    return ordinal >= 0 && ordinal < count() ? kRates[ordinal] : 0;
}

std::optional<int> LineRates::ordinalOf(std::uint32_t rate)
{
    // A linear search, because the table is not sorted and a binary search would miss rates.
    const auto *found = std::find(std::begin(kRates), std::end(kRates), rate);
    if (found == std::end(kRates))
        return std::nullopt;
    return static_cast<int>(found - std::begin(kRates));
}

int LineRates::count()
{
    return static_cast<int>(std::size(kRates));
}

QString LineRates::listed()
{
    // Sorts a copy, since the table's own order carries the ordinals.
    std::vector<std::uint32_t> rates(std::begin(kRates), std::end(kRates));
    std::sort(rates.begin(), rates.end());
    QStringList words;
    for (const std::uint32_t rate : rates)
        words << QString::number(rate);
    return words.join(QStringLiteral(", "));
}
