#pragma once
// Which port a command opens and how its line is set: options first, then
// the stored line (LineSettings) and [SERIAL PORTS] of the settings file
// the window uses, then 9600 8N1 without handshaking, as the window has it.
#include "cli_options.h"
#include "line/line_settings.h"

#include <QString>

// The line a command puts on its port (its port positions unused: the
// command resolves its port by resolvePort).
struct ChosenLine {
    LineSettings settings;
    // Empty, or what the user should know about the stored settings used.
    QString note;
};

class LineSetup
{
public:
    // The settings file named by --settings, else ./kescomm.ini; a file
    // that does not exist holds nothing.
    explicit LineSetup(const CliOptions &options);

    QString fileName() const { return fileName_; }
    ChosenLine line(const CliOptions &options) const;
    // The same over a machine's line instead of the stored one.
    ChosenLine line(const CliOptions &options, const LineSettings &machineLine) const;

    // What a PORT argument opens, or an empty text with `error` set:
    // a path or an rfc2217:// / tcp:// address as it stands, a name from
    // [SERIAL PORTS], a device name under /dev. An empty PORT is the First
    // Com Port chosen in the stored line (`secondPort`: the Second).
    QString resolvePort(const QString &port, bool secondPort, QString &error) const;

private:
    QString fileName_;
};
