/*
 * Reads machine profiles from sections of the settings file and writes them back. load() and
 * find() both go through readMachine(), which copies the section's preset and lays the keys that
 * are present over it with a SectionReader. The reader keeps the first failure while the other
 * fields are still read, and one failure refuses the whole machine. save() writes the resolved
 * values, so after it the section no longer leans on its preset. The name tables serve both
 * directions, and a name's position is the stored number.
 */
#include "machine/machine_store.h"

#include "os/ini_file.h"

#include <cmath>

namespace
{

// The blank at the end belongs to the prefix: sectionOf() joins the name straight to it, and the
// readers cut off exactly this many characters.
const QString SectionPrefix = QStringLiteral("MACHINE ");
const QString PortKey = QStringLiteral("PORT");
const QString PresetKey = QStringLiteral("PRESET");
const QString FolderKey = QStringLiteral("FOLDER");
const QString ExtensionsKey = QStringLiteral("EXTENSIONS");
const QString BaudKey = QStringLiteral("BAUD RATE");
const QString DataBitsKey = QStringLiteral("DATA BITS");
const QString ParityKey = QStringLiteral("PARITY");
const QString StopBitsKey = QStringLiteral("STOP BITS");
const QString HandshakeKey = QStringLiteral("HANDSHAKE");
const QString CodeKey = QStringLiteral("CODE");
const QString LeaderKey = QStringLiteral("LEADER");
const QString StartMarkKey = QStringLiteral("START MARK");
const QString EndOfBlockKey = QStringLiteral("END OF BLOCK");
const QString EndMarkKey = QStringLiteral("END MARK");
const QString TrailerNulsKey = QStringLiteral("TRAILER NULS");
const QString TrailerKey = QStringLiteral("TRAILER");
const QString WaitForXonKey = QStringLiteral("WAIT FOR XON");
const QString BlankEndKey = QStringLiteral("SEND BLANK END");
const QString FirstLineKey = QStringLiteral("FIRST LINE");
const QString ReceiveEndOfBlockKey = QStringLiteral("RECEIVE END OF BLOCK");
const QString ProgramEndKey = QStringLiteral("PROGRAM END");
const QString QuietTimeKey = QStringLiteral("QUIET TIME");

// Positions are the port's ordinals, so NONE is 0 and EVEN is 2 as in the presets. Reordering
// would change the meaning of every profile in memory.
const char *const kParities[] = {"NONE", "ODD", "EVEN", "MARK", "SPACE"};
const char *const kStopBits[] = {"1", "1.5", "2"};
// The position is a sum of bits, 1 for RTS-CTS and 2 for XON-XOFF, which makes BOTH 3.
const char *const kHandshakes[] = {"NONE", "RTS-CTS", "XON-XOFF", "BOTH"};
// In the order of ProgramEnd, since the position is cast to the enum and back.
const char *const kProgramEnds[] = {"QUIET", "%", "ETX", "%%"};

// Reads one machine's section over its preset; `error` names the first
// field that cannot be.
class SectionReader
{
public:
    // Holds the settings file by reference, so it must not outlive `ini`.
    SectionReader(const IniFile &ini, const QString &section, const QString &name)
        : ini_(ini), section_(section), name_(name)
    {
    }

    bool has(const QString &key) const { return ini_.valueExists(section_, key); }
    QString value(const QString &key) const
    {
        return ini_.readString(section_, key, QString()).trimmed();
    }
    bool fail(const QString &key, const QString &why)
    {
        // The first failure wins; later ones would only overwrite the field the user has to look
        // at first.
        if (error.isEmpty())
            error = QStringLiteral("machine %1: %2=%3 in %4: %5")
                        .arg(name_, key, value(key), ini_.fileName(), why);
        return false;
    }

    void text(const QString &key, QString &out)
    {
        // A key that is present replaces the preset's value even when its text is empty.
        if (has(key))
            out = value(key);
    }
    void bytes(const QString &key, QByteArray &out)
    {
        // parse() leaves `out` alone on failure. An empty value parses to no bytes, which is how a
        // section takes away a mark its preset has.
        if (has(key) && !WireText::parse(value(key), out))
            fail(key, QStringLiteral("not bytes (names such as CR LF ETX, 0x1B, or text)"));
    }
    void count(const QString &key, int &out, int most)
    {
        if (!has(key))
            return;
        bool ok = false;
        const int n = value(key).toInt(&ok);
        // Both limits are allowed. On failure `out` keeps the preset's value, but the recorded
        // error still refuses the machine.
        if (!ok || n < 0 || n > most)
            fail(key, QStringLiteral("a count from 0 to %1").arg(most));
        else
            out = n;
    }
    void flag(const QString &key, bool &out)
    {
        if (!has(key))
            return;
        const QString v = value(key);
        if (v == QLatin1String("1"))
            out = true;
        else if (v == QLatin1String("0"))
            out = false;
        else
            fail(key, QStringLiteral("1 or 0"));
    }
    // Sets `out` to the position of the matching name, case ignored: `even` in kParities gives 2.
    // N comes from the array itself, so a longer table needs no change here.
    template <std::size_t N>
    void choice(const QString &key, int &out, const char *const (&names)[N])
    {
        if (!has(key))
            return;
        const QString v = value(key);
        QStringList listed;
        for (std::size_t i = 0; i < N; ++i) {
            if (v.compare(QLatin1String(names[i]), Qt::CaseInsensitive) == 0) {
                out = static_cast<int>(i);
                return;
            }
            listed << QLatin1String(names[i]);
        }
        fail(key, QStringLiteral("one of %1").arg(listed.join(QStringLiteral(", "))));
    }

    QString error;

private:
    const IniFile &ini_;
    QString section_;
    QString name_;
};

std::optional<MachineProfile> readMachine(const IniFile &ini, const QString &section,
                                          QString &error)
{
    // The prefix has a fixed length in either case of letters, so `MACHINE Lathe 2` and `machine
    // Lathe 2` both give `Lathe 2`.
    const QString name = section.mid(SectionPrefix.size()).trimmed();
    SectionReader r(ini, section, name);
    const QString presetName = r.has(PresetKey) ? r.value(PresetKey) : QStringLiteral("generic");
    std::optional<MachineProfile> preset = ControlPresets::find(presetName);
    // Without a preset there is nothing to lay the other keys over, so this failure returns at
    // once while the later ones wait for the end.
    if (!preset) {
        r.fail(PresetKey, ControlPresets::unknownText(presetName));
        error = r.error;
        return std::nullopt;
    }
    MachineProfile m = *preset;
    m.name = name;
    // The lookup ignores case; lower case makes the stored name match the spelling in the preset
    // table.
    m.preset = presetName.toLower();
    r.text(PortKey, m.port);
    r.text(FolderKey, m.folder);
    if (r.has(ExtensionsKey)) {
        // The section's list replaces the preset's and is not added to it.
        m.extensions.clear();
        for (const QString &e : r.value(ExtensionsKey).split(QLatin1Char(','), Qt::SkipEmptyParts))
            m.extensions << e.trimmed();
    }
    if (r.has(BaudKey)) {
        bool ok = false;
        const uint rate = r.value(BaudKey).toUInt(&ok);
        const std::optional<int> ordinal = ok ? LineRates::ordinalOf(rate) : std::nullopt;
        if (ordinal)
            m.line.baudOrdinal = *ordinal;
        else
            r.fail(BaudKey, QStringLiteral("one of %1").arg(LineRates::listed()));
    }
    if (r.has(DataBitsKey)) {
        bool ok = false;
        const int bits = r.value(DataBitsKey).toInt(&ok);
        if (ok && bits >= 5 && bits <= 8)
            m.line.dataBitsOrdinal = bits - 4;
        else
            r.fail(DataBitsKey, QStringLiteral("5, 6, 7 or 8"));
    }
    r.choice(ParityKey, m.line.parityOrdinal, kParities);
    r.choice(StopBitsKey, m.line.stopBitsOrdinal, kStopBits);
    // Both flags are packed into one number before the key is read, so without a HANDSHAKE key the
    // unpacking below restores the preset's flags. A preset with XON-XOFF starts at 2; `BOTH`
    // makes it 3 and sets the two.
    int handshake = (m.line.rtsCts ? 1 : 0) + (m.line.xonXoff ? 2 : 0);
    r.choice(HandshakeKey, handshake, kHandshakes);
    m.line.rtsCts = (handshake & 1) != 0;
    m.line.xonXoff = (handshake & 2) != 0;
    // choice() writes an int, so the enum goes through one; kCodes must keep the order of
    // CharacterCode.
    int code = static_cast<int>(m.code);
    static const char *const kCodes[] = {"ISO", "EIA"};
    r.choice(CodeKey, code, kCodes);
    m.code = static_cast<CharacterCode>(code);
    // SendFramer builds the NULs as one array, so this also bounds the memory a settings file can
    // ask for.
    constexpr int kMostNuls = 100000;
    r.count(LeaderKey, m.send.leaderNuls, kMostNuls);
    r.bytes(StartMarkKey, m.send.startMark);
    r.bytes(EndOfBlockKey, m.send.endOfBlock);
    // Checked on the result, after the key is read, because `END OF BLOCK=` with nothing behind it
    // parses well. The receive side has no such check: empty there means the generic line ends.
    if (m.send.endOfBlock.isEmpty())
        r.fail(EndOfBlockKey, QStringLiteral("a program's lines need an end of block"));
    r.bytes(EndMarkKey, m.send.endMark);
    r.count(TrailerNulsKey, m.send.trailerNuls, kMostNuls);
    r.bytes(TrailerKey, m.send.trailer);
    r.flag(WaitForXonKey, m.send.waitForXon);
    r.flag(BlankEndKey, m.send.sendBlankEnd);
    // Taken as text only; whether it is a valid pattern is found out when a SendFramer is made.
    r.text(FirstLineKey, m.send.firstLine);
    r.bytes(ReceiveEndOfBlockKey, m.receive.endOfBlock);
    int end = static_cast<int>(m.receive.end);
    r.choice(ProgramEndKey, end, kProgramEnds);
    m.receive.end = static_cast<ProgramEnd>(end);
    if (r.has(QuietTimeKey)) {
        bool ok = false;
        const double seconds = r.value(QuietTimeKey).toDouble(&ok);
        // Accepts up to 86400 seconds, one day. A NaN fails too, since every comparison with it is
        // false.
        if (ok && seconds > 0 && seconds <= 86400)
            m.receive.quietSeconds = seconds;
        else
            r.fail(QuietTimeKey, QStringLiteral("seconds, more than 0"));
    }
    if (!r.error.isEmpty()) {
        error = r.error;
        return std::nullopt;
    }
    return m;
}

bool isMachineSection(const QString &section)
{
    // The prefix with nothing but blanks behind it names no machine and is passed over without a
    // problem.
    return section.startsWith(SectionPrefix, Qt::CaseInsensitive) &&
           !section.mid(SectionPrefix.size()).trimmed().isEmpty();
}

QString seconds(double s)
{
    return QString::number(s, 'g', 10);
}

} // namespace

QString MachineStore::sectionOf(const QString &name)
{
    return SectionPrefix + name;
}

std::vector<MachineProfile> MachineStore::load(const IniFile &ini, QStringList *problems)
{
    std::vector<MachineProfile> machines;
    for (const QString &section : ini.readSections()) {
        if (!isMachineSection(section))
            continue;
        QString error;
        if (std::optional<MachineProfile> m = readMachine(ini, section, error))
            machines.push_back(std::move(*m));
        else if (problems)
            *problems << error;
    }
    return machines;
}

std::optional<MachineProfile> MachineStore::find(const IniFile &ini, const QString &name,
                                                 QString &error)
{
    for (const QString &section : ini.readSections()) {
        // The first section that matches decides: if one of its fields is bad, its error is
        // returned and no later section is tried.
        if (isMachineSection(section) &&
            section.mid(SectionPrefix.size()).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return readMachine(ini, section, error);
    }
    QStringList names;
    for (const MachineProfile &m : load(ini))
        names << m.name;
    error = names.isEmpty() ? QStringLiteral("no machine '%1': %2 has no [MACHINE ...] sections")
                                  .arg(name, ini.fileName())
                            : QStringLiteral("no machine '%1' in %2 (%3)")
                                  .arg(name, ini.fileName(), names.join(QStringLiteral(", ")));
    return std::nullopt;
}

void MachineStore::save(IniFile &ini, const MachineProfile &m)
{
    // The name should have passed nameProblem(), because reading trims it.
    const QString section = sectionOf(m.name);
    const auto put = [&](const QString &key, const QString &value) {
        ini.writeString(section, key, value);
    };
    put(PortKey, m.port);
    put(PresetKey, m.preset);
    put(FolderKey, m.folder);
    put(ExtensionsKey, m.extensions.join(QLatin1Char(',')));
    put(BaudKey, QString::number(LineRates::rateOf(m.line.baudOrdinal)));
    // The reverse of the reading side: ordinal 3 is written as 7.
    put(DataBitsKey, QString::number(m.line.dataBitsOrdinal + 4));
    // An ordinal outside the table is pulled to its nearest end, so -1 is written as NONE instead
    // of indexing before the array.
    put(ParityKey, QLatin1String(kParities[std::clamp(m.line.parityOrdinal, 0, 4)]));
    put(StopBitsKey, QLatin1String(kStopBits[std::clamp(m.line.stopBitsOrdinal, 0, 2)]));
    put(HandshakeKey,
        QLatin1String(kHandshakes[(m.line.rtsCts ? 1 : 0) + (m.line.xonXoff ? 2 : 0)]));
    put(CodeKey, QLatin1String(m.code == CharacterCode::Eia ? "EIA" : "ISO"));
    put(LeaderKey, QString::number(m.send.leaderNuls));
    put(StartMarkKey, WireText::spelled(m.send.startMark));
    put(EndOfBlockKey, WireText::spelled(m.send.endOfBlock));
    put(EndMarkKey, WireText::spelled(m.send.endMark));
    put(TrailerNulsKey, QString::number(m.send.trailerNuls));
    put(TrailerKey, WireText::spelled(m.send.trailer));
    put(WaitForXonKey, QLatin1String(m.send.waitForXon ? "1" : "0"));
    put(BlankEndKey, QLatin1String(m.send.sendBlankEnd ? "1" : "0"));
    put(FirstLineKey, m.send.firstLine);
    // An empty sequence is written as an empty value and reads back as empty, which keeps the
    // generic line ends.
    put(ReceiveEndOfBlockKey, WireText::spelled(m.receive.endOfBlock));
    put(ProgramEndKey, QLatin1String(kProgramEnds[static_cast<int>(m.receive.end)]));
    put(QuietTimeKey, seconds(m.receive.quietSeconds));
}

void MachineStore::remove(IniFile &ini, const QString &name)
{
    ini.eraseSection(sectionOf(name));
}

QString MachineStore::nameProblem(const QString &name)
{
    if (name.trimmed().isEmpty())
        return QStringLiteral("a machine needs a name");
    // readMachine() trims the name, so ` Lathe` would come back as `Lathe` and no longer be the
    // name it was saved under.
    if (name.trimmed() != name)
        return QStringLiteral("a machine's name cannot begin or end with a blank");
    for (const QChar c : name) {
        if (!c.isPrint() || c.unicode() > 0xFF)
            return QStringLiteral("a machine's name must be printable Latin-1 text");
    }
    return QString();
}
