#pragma once
// The settings of a line as one value: which ports, and rate, parity, data
// bits, stop bits and handshaking. The settings file's "COMSETTINGS"
// section holds it, and this is the only place its keys are spelled: the
// setup window, kescomm-cli and the port all go through it, so a file
// written by any of them means the same line to the others.
//
// Each field is the ordinal the port's choice tables give it
// (BaudRateChoice, ParityChoice, DataBitsChoice, StopBitsChoice in
// serial/serial_port.h; serial_port.cpp checks at compile time that the
// ordinals named here agree), as the file has always stored them.
#include <QString>

#include <cstdint>
#include <optional>

class IniFile;

struct LineSettings {
    // The data bits ordinals the loader needs; the port's table holds them
    // all.
    static constexpr int DataBits4 = 0;
    static constexpr int DataBits8 = 4;

    // Positions in the port list ("PORT", "PORTSECOND"); empty when the file
    // holds no number there. -1 is a stored "nothing chosen".
    std::optional<int> firstPort;
    std::optional<int> secondPort;
    // With nothing stored: 9600 baud, no parity, 8 data bits, 1 stop bit,
    // no handshaking, the line most controls and adapters come set to.
    int baudOrdinal = 6;
    int parityOrdinal = 0;
    int dataBitsOrdinal = DataBits8;
    int stopBitsOrdinal = 0;
    bool rtsCts = false;
    bool xonXoff = false;

    // Reads "COMSETTINGS"; a missing key or a value that is not a number
    // gives the default above. Ordinals outside their tables are kept as
    // stored (the port leaves such a field as the device has it), except 4
    // data bits: a Linux tty has no 4-bit characters, and the port used to
    // keep whatever size the device had without a word, so it becomes 8 and
    // `note` (when given) says so for the user; otherwise `note` is emptied.
    static LineSettings load(const IniFile &ini, QString *note = nullptr);
    // Writes every field, the ports only when they hold a position, in the
    // order the file has always had them. The caller batches the writes
    // (IniWriteBatch) when they must reach the file together.
    void save(IniFile &ini) const;

    bool operator==(const LineSettings &) const = default;
};

// The rates a line may have, by the ordinals the settings file stores
// ("BAUDRATE"): the design's list, then the rates every USB adapter and
// many controls use, numbered after it so that a stored ordinal keeps the
// rate it always had.
namespace LineRates
{
// The rate of an ordinal; 0 when outside the table.
std::uint32_t rateOf(int ordinal);
// The ordinal of a rate; none when the table lacks it.
std::optional<int> ordinalOf(std::uint32_t rate);
// Every ordinal's rate, in ordinal order.
int count();
// "110, 300, ... 460800", sorted by rate.
QString listed();
} // namespace LineRates
