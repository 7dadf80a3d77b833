#pragma once
// Which port a command opens and how its line is set: options first, then
// the [COMSETTINGS] and [SERIAL PORTS] of the settings file the window
// uses, then 9600 8N1 without handshaking, as the window has it.
#include "cli_options.h"

#include <QString>

class SerialPort;

struct LineSetup {
    int baudOrdinal = 6; // 9600
    int parityOrdinal = 0;
    int dataBitsOrdinal = 4; // 8
    int stopBitsOrdinal = 0;
    bool rtsCts = false;
    bool xonXoff = false;
    // Empty, or what the user should know about the stored settings used.
    QString note;

    void applyTo(SerialPort &port) const;
};

class PortSettings
{
public:
    // The settings file named by --settings, else ./kescomm.ini; a file
    // that does not exist holds nothing.
    explicit PortSettings(const CliOptions &options);

    QString fileName() const { return fileName_; }
    LineSetup line(const CliOptions &options) const;

    // What a PORT argument opens, or an empty text with `error` set:
    // a path or an rfc2217:// / tcp:// address as it stands, a name from
    // [SERIAL PORTS], a device name under /dev. An empty PORT is the First
    // Com Port chosen in [COMSETTINGS] (`secondPort`: the Second).
    QString resolvePort(const QString &port, bool secondPort, QString &error) const;

private:
    QString fileName_;
};
