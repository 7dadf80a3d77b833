/*
 * Turns the argument list into one CliOptions, and supplies the help and version texts.
 * parseCliOptions() looks for help and version first, then takes the command from the first
 * argument, walks the rest once, and last checks the FILE and PORT arguments against the command.
 * The command has to be known before the walk, as several options are accepted for certain
 * commands only. The small functions at the top turn an option's text into an ordinal or enum
 * value and give nullopt for text they refuse. Nothing is printed here: a mistake comes back as a
 * Usage result whose error holds the message.
 */
#include "cli_options.h"

#include "line/line_settings.h"

#ifndef KESCOMM_VERSION
// A build that defines this must give a quoted string, as cliVersion() puts it into
// QStringLiteral, which takes nothing but a literal.
#define KESCOMM_VERSION "unknown"
#endif

namespace
{

// toUInt refuses empty text, a minus sign and trailing letters, so "9600x" fails before LineRates
// is asked.
std::optional<int> baudOrdinalOf(const QString &text)
{
    bool ok = false;
    const uint bps = text.toUInt(&ok);
    if (!ok)
        return std::nullopt;
    return LineRates::ordinalOf(bps);
}

// The index in names is the ordinal, so the order of the list must stay: "even", "Even" and "e"
// all give 2.
std::optional<int> parityOrdinalOf(const QString &text)
{
    const QString t = text.toLower();
    const char *names[] = {"none", "odd", "even", "mark", "space"};
    for (int i = 0; i < 5; ++i) {
        // The five names begin with different letters, so one letter is enough to tell them apart.
        // A further name with the same initial would lose its short form to the earlier one.
        if (t == QLatin1String(names[i]) || t == QLatin1Char(names[i][0]))
            return i;
    }
    return std::nullopt;
}

std::optional<int> dataBitsOrdinalOf(const QString &text)
{
    bool ok = false;
    const int bits = text.toInt(&ok);
    if (!ok || bits < 4 || bits > 8)
        return std::nullopt;
    // The ordinal counts up from 4 data bits: 7 gives 3 and 8 gives 4.
    return bits - 4;
}

// Compared as text, so only these three spellings pass and "1.0" gives nullopt. The ordinal is the
// place in the order 1, 1.5, 2 and not the number of bits: "1" gives 0.
std::optional<int> stopBitsOrdinalOf(const QString &text)
{
    if (text == QLatin1String("1"))
        return 0;
    if (text == QLatin1String("1.5"))
        return 1;
    if (text == QLatin1String("2"))
        return 2;
    return std::nullopt;
}

// Exact and case-sensitive, unlike the parity names: "RTS-CTS" is refused. "none" gives the value
// None, which is not the same as an unset handshake, where the settings file decides.
std::optional<CliOptions::Handshake> handshakeOf(const QString &text)
{
    if (text == QLatin1String("none"))
        return CliOptions::Handshake::None;
    if (text == QLatin1String("rts-cts"))
        return CliOptions::Handshake::RtsCts;
    if (text == QLatin1String("xon-xoff"))
        return CliOptions::Handshake::XonXoff;
    return std::nullopt;
}

// Starts from a fresh CliOptions, so that no option read before the mistake reaches the caller.
CliOptions usage(const QString &error)
{
    CliOptions o;
    o.command = CliOptions::Command::Usage;
    o.error = error;
    return o;
}

} // namespace

CliOptions parseCliOptions(const QStringList &arguments)
{
    // Runs over all arguments before anything else is judged, so "send --help" gives the help
    // although FILE is missing. The first of the two found wins, and it counts even in the place
    // of an option's value, as in "--log1 -h".
    for (const QString &arg : arguments) {
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            CliOptions o;
            o.command = CliOptions::Command::Help;
            return o;
        }
        if (arg == QLatin1String("--version")) {
            CliOptions o;
            o.command = CliOptions::Command::Version;
            return o;
        }
    }
    // Also guards the first() call below, which must not be made on an empty list.
    if (arguments.isEmpty())
        return usage(QString());

    CliOptions o;
    // The command must come first: in "--quiet send x" the unknown command is '--quiet'.
    const QString command = arguments.first();
    if (command == QLatin1String("send"))
        o.command = CliOptions::Command::Send;
    else if (command == QLatin1String("receive"))
        o.command = CliOptions::Command::Receive;
    else if (command == QLatin1String("relay"))
        o.command = CliOptions::Command::Relay;
    else if (command == QLatin1String("ports"))
        o.command = CliOptions::Command::Ports;
    else if (command == QLatin1String("break"))
        o.command = CliOptions::Command::Break;
    else if (command == QLatin1String("machines"))
        o.command = CliOptions::Command::Machines;
    else if (command == QLatin1String("frame"))
        o.command = CliOptions::Command::Frame;
    else if (command == QLatin1String("compare"))
        o.command = CliOptions::Command::Compare;
    else
        return usage(QStringLiteral("unknown command '%1'").arg(command));

    QStringList positional;
    // Index 0 is the command. takeValue() moves i on, so that an option's value is not met again
    // as an argument of its own.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        QString arg = arguments[i];
        QString value;
        bool inlineValue = false;
        // Only long options are split: "--baud=9600" becomes arg "--baud" and value "9600", while
        // "-b=9600" stays whole and ends as an unknown option.
        if (arg.startsWith(QLatin1String("--")) && arg.contains(QLatin1Char('='))) {
            // Cut at the first '=', so a value may hold more of them: "--log1=a=b" gives "a=b".
            // The value has to be taken before the next line shortens arg.
            value = arg.mid(arg.indexOf(QLatin1Char('=')) + 1);
            arg = arg.left(arg.indexOf(QLatin1Char('=')));
            inlineValue = true;
        }
        // Gives the text after '=', or else the next argument whatever it looks like: "--port -q"
        // takes "-q" as the port. False means that the command line ended, and out is then left as
        // it was.
        const auto takeValue = [&](QString &out) {
            if (inlineValue) {
                out = value;
                return true;
            }
            if (i + 1 >= arguments.size())
                return false;
            out = arguments[++i];
            return true;
        };
        // A switch takes no value, so "--quiet=1" is refused and out keeps its default.
        const auto flag = [&](bool &out) {
            if (inlineValue)
                return false;
            out = true;
            return true;
        };
        bool ok = true;
        // Starts empty for each argument, so that a missing value is shown as '' in the messages
        // below and not as the text of an earlier option.
        QString v;
        if (arg == QLatin1String("--port") || arg == QLatin1String("-p")) {
            ok = takeValue(o.port);
        } else if (arg == QLatin1String("--settings")) {
            ok = takeValue(o.settingsFile);
        } else if (arg == QLatin1String("--baud") || arg == QLatin1String("-b")) {
            // The assignment inside the condition stores the ordinal and tests it in one go, and
            // && skips the conversion when there was no value. A missing value and a bad one both
            // end in the message below. When the option is given twice, the last one counts.
            ok = takeValue(v) && (o.baudOrdinal = baudOrdinalOf(v)).has_value();
            if (!ok)
                return usage(QStringLiteral("bad --baud '%1' (%2)").arg(v, LineRates::listed()));
        } else if (arg == QLatin1String("--data-bits")) {
            ok = takeValue(v) && (o.dataBitsOrdinal = dataBitsOrdinalOf(v)).has_value();
            if (!ok)
                return usage(QStringLiteral("bad --data-bits '%1' (5, 6, 7 or 8)").arg(v));
        } else if (arg == QLatin1String("--parity")) {
            ok = takeValue(v) && (o.parityOrdinal = parityOrdinalOf(v)).has_value();
            if (!ok)
                return usage(
                    QStringLiteral("bad --parity '%1' (none, odd, even, mark or space)").arg(v));
        } else if (arg == QLatin1String("--stop-bits")) {
            ok = takeValue(v) && (o.stopBitsOrdinal = stopBitsOrdinalOf(v)).has_value();
            if (!ok)
                return usage(QStringLiteral("bad --stop-bits '%1' (1, 1.5 or 2)").arg(v));
        } else if (arg == QLatin1String("--handshake")) {
            ok = takeValue(v) && (o.handshake = handshakeOf(v)).has_value();
            if (!ok)
                return usage(
                    QStringLiteral("bad --handshake '%1' (none, rts-cts or xon-xoff)").arg(v));
        } else if ((arg == QLatin1String("--machine") || arg == QLatin1String("--preset")) &&
                   (o.command == CliOptions::Command::Send ||
                    o.command == CliOptions::Command::Receive ||
                    o.command == CliOptions::Command::Frame)) {
            // Both arms are QString members, so the conditional yields the member itself and
            // takeValue() fills it in place.
            ok = takeValue(arg == QLatin1String("--machine") ? o.machine : o.preset);
            // Checked after each of the two options, so the clash is found in whichever order they
            // come.
            if (ok && !o.machine.isEmpty() && !o.preset.isEmpty())
                return usage(QStringLiteral("--machine and --preset exclude each other: a "
                                            "machine has its preset"));
        } else if (arg == QLatin1String("--quiet") || arg == QLatin1String("-q")) {
            ok = flag(o.quiet);
        } else if (arg == QLatin1String("--line-by-line") &&
                   o.command == CliOptions::Command::Send) {
            ok = flag(o.lineByLine);
        } else if (arg == QLatin1String("--raw") && o.command == CliOptions::Command::Receive) {
            ok = flag(o.raw);
        } else if (arg == QLatin1String("--idle") && o.command == CliOptions::Command::Receive) {
            ok = takeValue(v);
            // Overwriting ok loses nothing: a missing value leaves v empty, and empty text does
            // not convert.
            const double seconds = v.toDouble(&ok);
            if (!ok || !(seconds > 0) || seconds > 86400)
                return usage(QStringLiteral("bad --idle '%1' (seconds, more than 0)").arg(v));
            o.idleSeconds = seconds;
        } else if (arg == QLatin1String("--ms") && o.command == CliOptions::Command::Break) {
            ok = takeValue(v);
            // As with --idle, a missing value ends here as empty text that does not convert.
            const int ms = v.toInt(&ok);
            if (!ok || ms < 1 || ms > 10000)
                return usage(QStringLiteral("bad --ms '%1' (1 to 10000)").arg(v));
            o.breakMs = ms;
        } else if (arg == QLatin1String("--ignore-numbers") &&
                   o.command == CliOptions::Command::Compare) {
            ok = flag(o.ignoreBlockNumbers);
        } else if (arg == QLatin1String("--log1") && o.command == CliOptions::Command::Relay) {
            ok = takeValue(o.log1);
        } else if (arg == QLatin1String("--log2") && o.command == CliOptions::Command::Relay) {
            ok = takeValue(o.log2);
        } else if (arg.startsWith(QLatin1Char('-')) && arg != QLatin1String("-")) {
            // Options of another command end here too, such as --raw with send, since the
            // conditions above then do not match. A lone "-" is let through because it can stand
            // for FILE. The two-argument arg() fills both places at once, so a "%2" typed by the
            // user is not taken for a placeholder.
            return usage(QStringLiteral("unknown option '%1' for %2").arg(arg, command));
        } else {
            positional << arg;
        }
        // Options with a message of their own have returned by now; this serves those that store
        // their text unchecked, such as --port as the last argument.
        if (!ok)
            return usage(QStringLiteral("option '%1' needs a value").arg(arg));
    }

    // The number of positional arguments can only be judged here, as options may stand before,
    // between and after them.
    switch (o.command) {
    case CliOptions::Command::Frame:
        if (o.machine.isEmpty() && o.preset.isEmpty())
            return usage(QStringLiteral("frame needs --machine NAME or --preset NAME"));
        // frame shares the rule of exactly one FILE with send and receive.
        [[fallthrough]];
    case CliOptions::Command::Send:
    case CliOptions::Command::Receive:
        if (positional.size() != 1)
            return usage(QStringLiteral("%1 takes one FILE").arg(command));
        // lineByLine can be true for send only, so the check below does not touch "receive -" or
        // "frame -".
        o.file = positional.first();
        // Enter for the next line comes on standard input.
        if (o.lineByLine && o.file == QLatin1String("-"))
            return usage(QStringLiteral("send - reads the program from standard input, where "
                                        "--line-by-line waits for Enter; name a FILE"));
        break;
    case CliOptions::Command::Relay:
        if (positional.size() != 2)
            return usage(QStringLiteral("relay takes two ports: relay PORT1 PORT2"));
        // PORT1 is stored in o.port just below, so a --port given as well would be overwritten
        // without a word.
        if (!o.port.isEmpty())
            return usage(QStringLiteral("relay takes its ports as PORT1 PORT2, not --port"));
        o.port = positional[0];
        o.port2 = positional[1];
        break;
    case CliOptions::Command::Compare:
        if (positional.size() != 2)
            return usage(QStringLiteral("compare takes two files: compare FILE1 FILE2"));
        o.file = positional[0];
        o.file2 = positional[1];
        break;
    case CliOptions::Command::Ports:
    case CliOptions::Command::Break:
    case CliOptions::Command::Machines:
        if (!positional.isEmpty())
            return usage(QStringLiteral("%1 takes no arguments").arg(command));
        break;
    // Left for Help, Version and Usage, which have returned before the switch.
    default:
        break;
    }
    return o;
}

QString cliUsage()
{
    // The text holds a bare percent sign ("% lines"), so it must be printed as it stands and not
    // used as a printf format. Limits and defaults are repeated here by hand, such as the 250 ms
    // that breakMs starts with in CliOptions, and have to be changed in both places.
    return QStringLiteral(
        "Usage: kescomm-cli send FILE [--port PORT] [--line-by-line] [MACHINE] [LINE OPTIONS]\n"
        "       kescomm-cli receive FILE [--port PORT] [--idle SECONDS] [--raw] [MACHINE]\n"
        "                   [LINE OPTIONS]\n"
        "       kescomm-cli frame (--machine NAME | --preset NAME) FILE\n"
        "       kescomm-cli machines\n"
        "       kescomm-cli relay PORT1 PORT2 [--log1 FILE] [--log2 FILE] [LINE OPTIONS]\n"
        "       kescomm-cli ports\n"
        "       kescomm-cli break [--port PORT] [--ms MS]\n"
        "       kescomm-cli compare FILE1 FILE2 [--ignore-numbers]\n"
        "       kescomm-cli restart FILE (--block N | --line n | --tool t) [--state]\n"
        "       kescomm-cli status [--data DIR | --url URL [--token-file FILE]]\n"
        "Moves part programs over a serial line as kescomm's Send ---> and\n"
        "Receive <--- do, relays two ports, and lists the ports, from scripts.\n"
        "\n"
        "  send FILE      send FILE (- for standard input): every line followed by\n"
        "                 CR LF, as Send ---> does\n"
        "      --line-by-line  wait for Enter before each next line\n"
        "  receive FILE   receive into FILE (- for standard output) as Receive <---\n"
        "                 does: CR, LF, CR LF or LF CR CR end a line, written as CR LF;\n"
        "                 tabs kept, bytes below CR dropped (XON and XOFF too with\n"
        "                 --handshake xon-xoff); until\n"
        "                 the far end has been quiet for --idle seconds after its\n"
        "                 first byte, or Ctrl+C\n"
        "      --idle SECONDS  quiet time that ends the receive (default 5, or the\n"
        "                      machine's QUIET TIME)\n"
        "      --raw           keep every byte as it came, XON and XOFF too\n"
        "  relay PORT1 PORT2  pass what arrives on each port to the other, until\n"
        "                 Ctrl+C\n"
        "      --log1 FILE     also write what PORT1 receives to FILE, as it comes\n"
        "      --log2 FILE     also write what PORT2 receives to FILE, as it comes\n"
        "  frame FILE     write to standard output exactly the bytes send would put\n"
        "                 on the wire for FILE with that machine or preset\n"
        "  machines       list the machines of the settings file, one a line: the\n"
        "                 name, its preset and its port, separated by tabs\n"
        "  ports          list the ports as the setup window does, one a line: the\n"
        "                 path, then a tab and its [SERIAL PORTS] name or USB product\n"
        "  break          send a break on the line (a tty, or rfc2217:// through the\n"
        "                 server); a tcp:// port cannot send one\n"
        "      --ms MS         how long the line is held (default 250)\n"
        "  compare FILE1 FILE2  whether the two are the same program: any end of\n"
        "                 block, blanks at line ends, empty lines and % lines do not\n"
        "                 count; the lines that differ are listed briefly\n"
        "      --ignore-numbers  block numbers (N words) do not count either\n"
        "  restart FILE   print what a DNC restart of FILE sends: its start, with\n"
        "                 --state the modal state in force (docs/DNC.md), then the\n"
        "                 rest from block N, line n or the change to tool t\n"
        "  status         the DNC server's machines and what each does, from its\n"
        "                 status.json (--data DIR, as kescomm-dnc was given it), or\n"
        "                 from its status page (--url http://HOST:PORT; the token\n"
        "                 from --token-file FILE or KESCOMM_TOKEN, never an argument)\n"
        "\n"
        "PORT is a device path (/dev/ttyUSB0), a device name (ttyUSB0), a name from\n"
        "[SERIAL PORTS] of the settings file, or rfc2217://HOST:PORT or tcp://HOST:PORT.\n"
        "Without --port, the First Com Port chosen in the settings file is used.\n"
        "\n"
        "MACHINE (send, receive, frame; see docs/MACHINES.md):\n"
        "      --machine NAME    a [MACHINE NAME] of the settings file: its port, line,\n"
        "                        framing and end of a received program\n"
        "      --preset NAME     a control preset without a stored machine: generic,\n"
        "                        fanuc, haas, heidenhain, siemens, okuma, mazak, fadal\n"
        "                        (its line settings unless line options say otherwise)\n"
        "\n"
        "Line options (else the machine's, else [COMSETTINGS] of the settings file,\n"
        "else 9600 8N1):\n"
        "  -b, --baud BPS        110 ... 460800\n"
        "      --data-bits N     5, 6, 7 or 8\n"
        "      --parity P        none, odd, even, mark or space\n"
        "      --stop-bits N     1, 1.5 or 2\n"
        "      --handshake H     none, rts-cts or xon-xoff\n"
        "\n"
        "      --settings FILE   settings file (default ./kescomm.ini when it exists)\n"
        "  -q, --quiet           no progress (progress goes to stderr when it is a\n"
        "                        terminal)\n"
        "  -h, --help            show this help and exit\n"
        "      --version         show the version and exit\n"
        "\n"
        "Exit status: 0 done, 1 usage, 2 the port could not be opened, 3 the transfer\n"
        "failed or the port was lost, 130 ended by Ctrl+C (a receive keeps what came\n"
        "in FILE.partial). compare: 0 the same, 1 different, 2 a file could not be\n"
        "read or the command was wrong. See kescomm-cli(1).\n");
}

QString cliVersion()
{
    // The adjacent literals are joined before arg() runs, and the %1 in the first is the only
    // placeholder.
    return QStringLiteral("kescomm-cli %1\n"
                          "Licence GPL-3.0-or-later: <https://gnu.org/licenses/gpl.html>.\n"
                          "This is free software: you are free to change and redistribute it.\n"
                          "There is NO WARRANTY, to the extent permitted by law.\n")
        .arg(QStringLiteral(KESCOMM_VERSION));
}
