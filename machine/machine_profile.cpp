/*
 * Supplies the ready-made profiles of the control families and the spelling of byte sequences in
 * the settings file. Each family's function takes framed() as its base, sets the line with
 * lineOf() and overrides only the framing that differs, so whatever it leaves alone keeps the
 * header's defaults. kPresets ties the names to those functions for names() and find().
 * WireText::spelled() and WireText::parse() share controlOf() and isHexWord(), which keeps what
 * one writes readable by the other.
 */
#include "machine/machine_profile.h"

#include <array>

namespace
{

// The port's ordinals (serial/serial_port.h): parity, data bits, stop
// bits, as the settings file has always stored them.
constexpr int kParityNone = 0;
constexpr int kParityEven = 2;
constexpr int kData7 = 3;
constexpr int kData8 = 4;
constexpr int kStop1 = 0;
constexpr int kStop2 = 2;

// A rate LineRates does not list leaves the default baud ordinal; the other ordinals go in
// unchecked.
LineSettings lineOf(std::uint32_t rate, int dataBits, int parity, int stopBits, bool xonXoff)
{
    LineSettings line;
    line.baudOrdinal = LineRates::ordinalOf(rate).value_or(line.baudOrdinal);
    line.dataBitsOrdinal = dataBits;
    line.parityOrdinal = parity;
    line.stopBitsOrdinal = stopBits;
    line.xonXoff = xonXoff;
    return line;
}

// A program of several lines, not the file's trailing blank lines, is
// what a control reads; generic alone sends them, as kescomm always did.
MachineProfile framed(const char *preset)
{
    MachineProfile p;
    p.preset = QLatin1String(preset);
    p.send.sendBlankEnd = false;
    p.extensions = {QStringLiteral(".nc"), QStringLiteral(".tap")};
    return p;
}

MachineProfile fanuc()
{
    MachineProfile p = framed("fanuc");
    p.line = lineOf(4800, kData7, kParityEven, kStop2, true);
    p.send.startMark = "%";
    p.send.endOfBlock = "\n";
    // With no trailer set and no line end in the mark, this `%` is the last byte sent.
    p.send.endMark = "%";
    p.receive.endOfBlock = "\n";
    p.receive.end = ProgramEnd::Percent;
    return p;
}

MachineProfile haas()
{
    MachineProfile p = framed("haas");
    p.line = lineOf(9600, kData7, kParityEven, kStop2, true);
    p.send.startMark = "%";
    // The mark carries its own line end: SendFramer adds an end of block after a start mark but
    // not after an end mark.
    p.send.endMark = "%\r\n";
    p.receive.endOfBlock = "\r\n";
    p.receive.end = ProgramEnd::Percent;
    return p;
}

MachineProfile heidenhain()
{
    MachineProfile p = framed("heidenhain");
    p.line = lineOf(2400, kData7, kParityEven, kStop1, true);
    p.send.trailer = "\x03";
    p.receive.endOfBlock = "\r\n";
    p.receive.end = ProgramEnd::Etx;
    p.extensions = {QStringLiteral(".h")};
    return p;
}

MachineProfile siemens()
{
    MachineProfile p = framed("siemens");
    p.line = lineOf(9600, kData8, kParityNone, kStop1, true);
    p.send.endOfBlock = "\n";
    // Matches `%_N_SHAFT_MPF` and, the `_N_` being optional, `%SHAFT_SPF`; a first line without
    // the `%` or the ending stops the send.
    p.send.firstLine = QStringLiteral("^%(_N_)?[A-Za-z0-9_]+_(MPF|SPF)$");
    p.receive.endOfBlock = "\n";
    p.extensions = {QStringLiteral(".mpf"), QStringLiteral(".spf")};
    return p;
}

MachineProfile okuma()
{
    MachineProfile p = framed("okuma");
    p.line = lineOf(9600, kData8, kParityNone, kStop1, true);
    p.send.endMark = "%%\r\n";
    p.receive.endOfBlock = "\r\n";
    p.receive.end = ProgramEnd::DoublePercent;
    p.extensions = {QStringLiteral(".min"), QStringLiteral(".mim")};
    return p;
}

MachineProfile mazak()
{
    MachineProfile p = framed("mazak");
    // The receive side stays at its defaults, so ReceiveDecoder reads this machine the generic
    // way.
    p.line = lineOf(9600, kData8, kParityNone, kStop2, true);
    return p;
}

MachineProfile fadal()
{
    MachineProfile p = framed("fadal");
    p.line = lineOf(2400, kData7, kParityEven, kStop1, true);
    return p;
}

struct Preset {
    const char *name;
    MachineProfile (*make)();
};
const Preset kPresets[] = {
    {"generic", ControlPresets::generic},
    {"fanuc", fanuc},
    {"haas", haas},
    {"heidenhain", heidenhain},
    {"siemens", siemens},
    {"okuma", okuma},
    {"mazak", mazak},
    {"fadal", fadal},
};

// Control characters by their ASCII names, 0x00 to 0x20 and DEL.
constexpr std::array<const char *, 33> kControlNames = {
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT",  "LF",
    "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
    "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US",  "SP"};

int controlOf(const QString &word)
{
    // The index is the byte itself: `CR` stands at 13, which is 0x0D.
    for (std::size_t i = 0; i < kControlNames.size(); ++i) {
        if (word.compare(QLatin1String(kControlNames[i]), Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    }
    if (word.compare(QLatin1String("DEL"), Qt::CaseInsensitive) == 0)
        return 0x7F;
    return -1;
}

// Looks at the shape alone: `0xZZ` passes and is left for parse() to refuse, while `0x1` and
// `0x123` are plain text.
bool isHexWord(const QString &word)
{
    return word.size() == 4 && word.startsWith(QLatin1String("0x"), Qt::CaseInsensitive);
}

} // namespace

QStringList ControlPresets::names()
{
    QStringList names;
    for (const Preset &p : kPresets)
        names << QLatin1String(p.name);
    return names;
}

std::optional<MachineProfile> ControlPresets::find(const QString &name)
{
    for (const Preset &p : kPresets) {
        if (name.compare(QLatin1String(p.name), Qt::CaseInsensitive) == 0)
            return p.make();
    }
    return std::nullopt;
}

MachineProfile ControlPresets::generic()
{
    // The member defaults in the header are this preset, and SendFramer compares with the same
    // defaults to know plain sending, so changing one changes both.
    return MachineProfile();
}

QString ControlPresets::unknownText(const QString &name)
{
    return QStringLiteral("unknown preset '%1' (%2)").arg(name, names().join(QStringLiteral(", ")));
}

QString WireText::spelled(const QByteArray &bytes)
{
    QStringList words;
    QString text;
    const auto endText = [&] {
        if (text.isEmpty())
            return;
        // Text that would read back as a name or a hex byte goes byte by
        // byte in hex.
        if (controlOf(text) >= 0 || isHexWord(text)) {
            // Text `CR` becomes `0x43 0x52`, which parse() turns back into two letters instead of
            // one carriage return.
            for (const QChar c : text)
                words << QStringLiteral("0x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        } else {
            words << text;
        }
        text.clear();
    };
    for (const char b : bytes) {
        const auto c = static_cast<unsigned char>(b);
        // A control byte closes the run of text before it, so the words keep the order of the
        // bytes: `%`, 0x0D, 0x0A gives `% CR LF`.
        if (c <= 0x20 || c == 0x7F) {
            endText();
            words << QLatin1String(c == 0x7F ? "DEL" : kControlNames[c]);
        } else if (c > 0x7F) {
            endText();
            words << QStringLiteral("0x%1").arg(c, 2, 16, QLatin1Char('0'));
        } else {
            text += QLatin1Char(b);
        }
    }
    // A run that reaches the end has no control byte after it to close it.
    endText();
    return words.join(QLatin1Char(' '));
}

bool WireText::parse(const QString &text, QByteArray &bytes)
{
    // Collected aside so that a bad word late in the text leaves `bytes` as it was. Empty text is
    // valid and gives no bytes.
    QByteArray out;
    for (const QString &word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const int control = controlOf(word);
        if (control >= 0) {
            out.append(static_cast<char>(control));
        } else if (isHexWord(word)) {
            bool ok = false;
            const uint value = word.mid(2).toUInt(&ok, 16);
            if (!ok)
                return false;
            out.append(static_cast<char>(value));
        } else {
            for (const QChar c : word) {
                if (c.unicode() > 0xFF)
                    return false;
                out.append(static_cast<char>(c.unicode()));
            }
        }
    }
    bytes = out;
    return true;
}
