#pragma once
// The command line of kescomm-cli: a subcommand and its options, read into
// one plain structure so that the programs' behaviour does not depend on
// the order the options came in.
#include <QString>
#include <QStringList>

#include <optional>

struct CliOptions {
    enum class Command {
        Send,
        Receive,
        Relay,
        Ports,
        Break,
        Machines,
        Frame,
        Compare,
        Help,
        Version,
        Usage
    };
    enum class Handshake { None, RtsCts, XonXoff };

    Command command = Command::Usage;
    QString file;         // send, receive
    QString port;         // --port, or relay's first port
    QString port2;        // relay's second port
    QString settingsFile; // --settings; empty: ./kescomm.ini when it exists
    // send, receive, frame: a machine of the settings file, or a preset
    // without one (at most one of them).
    QString machine; // --machine
    QString preset;  // --preset
    QString file2;   // compare's second program

    // Line settings given on the line; what is missing comes from the
    // settings file, else 9600 8N1 without handshaking.
    std::optional<int> baudOrdinal;
    std::optional<int> dataBitsOrdinal;
    std::optional<int> parityOrdinal;
    std::optional<int> stopBitsOrdinal;
    std::optional<Handshake> handshake;

    bool lineByLine = false; // send
    bool raw = false;        // receive
    // receive: --idle; unset, the machine's quiet time (else 5 s).
    std::optional<double> idleSeconds;
    QString log1, log2; // relay: what each port received
    int breakMs = 250;  // break: how long the line is held
    bool quiet = false;
    bool ignoreBlockNumbers = false; // compare

    QString error; // for Command::Usage: what was wrong (empty: nothing given)
};

// `arguments` without the program's own name.
CliOptions parseCliOptions(const QStringList &arguments);

QString cliUsage();
QString cliVersion();
