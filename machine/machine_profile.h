#pragma once
// One machine tool as kescomm talks to it: where its line is, how the line
// is set, and how its control frames a program on the wire, both ways. A
// control preset fills every field with what that family of controls
// expects (ControlPresets); each field stays the user's to change.
//
// `generic` is what kescomm has always done, and the profile a send or a
// receive without a machine uses: every line of the file followed by CR
// LF, the empty line after the last line end included; on receive any of
// CR, LF, CR LF, LF CR, LF CR CR ending a line and the other bytes below
// CR dropped, until the line goes quiet.
#include "line/line_settings.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

enum class CharacterCode { Iso, Eia };

// What ends a received program.
enum class ProgramEnd {
    QuietTime,     // the line stays quiet for the quiet time
    Percent,       // a `%` opening a line after the program's first line
    Etx,           // ETX (0x03)
    DoublePercent, // `%%` opening a line (several programs in one transfer)
};

struct SendFraming {
    // NUL bytes before anything else.
    int leaderNuls = 0;
    // A line sent first unless the program's first non-blank line is it.
    QByteArray startMark;
    // After every line of the program.
    QByteArray endOfBlock = QByteArrayLiteral("\r\n");
    // Sent after the last non-blank line unless that line is the mark's
    // text (its bytes up to the first CR or LF); such a last line goes out
    // as the mark, so a program that has its `%` is sent as one without.
    QByteArray endMark;
    // NUL bytes after the end mark, then `trailer` (ETX, EOT, ...).
    int trailerNuls = 0;
    QByteArray trailer;
    // The first byte waits for the machine's DC1 (software handshaking).
    bool waitForXon = false;
    // Blank lines after the program's last line go out too (generic).
    bool sendBlankEnd = true;
    // When set, the program's first non-blank line must match it (a
    // regular expression), or nothing is sent.
    QString firstLine;

    bool operator==(const SendFraming &) const = default;
};

struct ReceiveFraming {
    // The machine's end of block; its first byte ends a line, the others
    // and every byte below 0x20 but a tab are dropped. Empty: any of CR,
    // LF, CR LF, LF CR, LF CR CR is one line end (generic).
    QByteArray endOfBlock;
    ProgramEnd end = ProgramEnd::QuietTime;
    // Seconds the line may be quiet before a receive ends (QuietTime) or
    // gives up as incomplete (the other ends).
    double quietSeconds = 5;

    bool operator==(const ReceiveFraming &) const = default;
};

struct MachineProfile {
    QString name;
    // A [SERIAL PORTS] name, a device path, a /dev/serial/by-id link,
    // rfc2217:// or tcp://; empty: the First Com Port of the setup window.
    QString port;
    QString preset = QStringLiteral("generic");
    LineSettings line;
    SendFraming send;
    ReceiveFraming receive;
    CharacterCode code = CharacterCode::Iso;
    // Where its programs live, and their extensions (".nc,.tap").
    QString folder;
    QStringList extensions;

    bool operator==(const MachineProfile &) const = default;
};

class ControlPresets
{
public:
    // "generic", then the control families in the order docs/MACHINES.md
    // gives them.
    static QStringList names();
    // The preset's profile (no name, no port); none for an unknown name.
    // Names compare without regard to case.
    static std::optional<MachineProfile> find(const QString &name);
    // The profile a transfer without a machine uses.
    static MachineProfile generic();
    // "unknown preset 'x' (generic, fanuc, ...)".
    static QString unknownText(const QString &name);
};

// Byte sequences as the settings file spells them: blank-separated words,
// each a control character's name (CR, LF, ETX, NUL, DC2, SP for a blank,
// ...), a byte in hex (0x1B) or text as it stands (`%`, `%_N_`).
namespace WireText
{
QString spelled(const QByteArray &bytes);
// False, with `bytes` unchanged, when a word is neither a name nor text
// the settings file can hold (a byte in hex that is no byte).
bool parse(const QString &text, QByteArray &bytes);
} // namespace WireText
