#pragma once
// The line settings as the settings file's "COMSETTINGS" holds them: each
// one the port's enumeration ordinal (BaudRateChoice, ParityChoice, DataBitsChoice,
// StopBitsChoice), so a file written by any version means the same line. The
// window and kescomm-cli both read them here, so a first start and a script
// run in the same folder put the same line on a port.
#include <QString>

struct StoredLine {
    // With nothing stored: 9600 baud, no parity, 8 data bits, 1 stop bit,
    // no handshaking, the line most controls and adapters come set to.
    int baudOrdinal = 6;
    int parityOrdinal = 0;
    int dataBitsOrdinal = 4;
    int stopBitsOrdinal = 0;
    bool rtsCts = false;
    bool xonXoff = false;
    // Empty, or why a stored value could not be used as it stands and what
    // is used instead, for the user to read.
    QString note;
};

// Reads `iniFileName`'s "COMSETTINGS"; a missing file, key or number gives
// the default above. Ordinals outside their tables are kept as stored (the
// port leaves such a field as the device has it), except 4 data bits: a
// Linux tty has no 4-bit characters, and the port used to keep whatever
// size the device had without a word, so it becomes 8 with a note.
StoredLine ReadStoredLine(const QString &iniFileName);
