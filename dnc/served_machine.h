#pragma once
// The machines a DNC server serves: each [MACHINE <name>] section of the
// settings file whose `DNC` key is `request`, `receive` or `both`, with the
// server's own keys beside the machine's profile.
//
//   DNC=both                request, receive, both or off (the default)
//   REQUEST DELAY=2000      ms between a request and the program going out
//   REPLY=1                 answer a request that cannot be served
//   COMPARE IGNORES N=0     a compare ignores the N word of each block
//   RESTART STATE=1         a restart sends the modal state first
//   REQUEST PATTERN=...     a regular expression, one group: the name
//   RECEIVE FOLDER=...      received programs go here, not to FOLDER
//   BACKUPS=9               backups kept of a replaced program
#include "dnc/program_request.h"
#include "machine/machine_profile.h"

#include <QString>
#include <QStringList>

#include <vector>

class IniFile;

struct ServedMachine {
    enum class Mode { Off, Request, Receive, Both };

    MachineProfile profile;
    Mode mode = Mode::Off;
    // The device path or network address the port names, resolved through
    // [SERIAL PORTS].
    QString portPath;
    int requestDelayMs = 2000;
    bool reply = false;
    bool compareIgnoresN = false;
    bool restartState = false;
    QString requestPattern;
    QString receiveFolder; // empty: the profile's folder
    int backups = 9;

    bool takesRequests() const { return mode == Mode::Request || mode == Mode::Both; }
    bool receives() const { return mode == Mode::Receive || mode == Mode::Both; }
    QString storeFolder() const { return receiveFolder.isEmpty() ? profile.folder : receiveFolder; }

    bool operator==(const ServedMachine &) const = default;
};

// "request", "receive", "both", "off"; false for another word.
bool parseServeMode(const QString &text, ServedMachine::Mode &mode);
// The word parseServeMode reads for `mode`.
QString serveModeName(ServedMachine::Mode mode);

// The machines of `ini` to serve, in file order. One that cannot be served
// (a broken field, no port, a port another machine already has, a folder
// that does not exist, a request pattern that is no regular expression) is
// left out, and `problems` gets a line naming it and why; a machine with
// DNC off is left out silently.
std::vector<ServedMachine> loadServedMachines(const IniFile &ini, QStringList &problems);

// The device path or address a machine's PORT names: a path or address as
// it stands, a name of [SERIAL PORTS], else /dev/<name>; empty with `error`
// set when it names nothing.
QString resolveServedPort(const IniFile &ini, const QString &port, QString &error);
