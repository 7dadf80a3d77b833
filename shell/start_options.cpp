/*
 * Turns the command line into a StartOptions value and builds the help and version texts. Nothing
 * here prints or exits: the outcome is handed back in the action, and the error text is filled
 * only for Action::Error.
 */
#include "shell/start_options.h"

#ifndef KESCOMM_VERSION
// Stands in when the build defines no version; a definition must be a string literal, because
// QStringLiteral wraps it below.
#define KESCOMM_VERSION "unknown"
#endif

StartOptions ParseStartOptions(const QStringList &arguments)
{
    StartOptions options;
    // A pass of its own, so "-platform x --help" gives Help instead of an error at "-platform". Of
    // --help and --version, the first on the line wins.
    for (const QString &arg : arguments) {
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            options.action = StartOptions::Action::Help;
            return options;
        }
        if (arg == QLatin1String("--version")) {
            options.action = StartOptions::Action::Version;
            return options;
        }
    }
    for (const QString &arg : arguments) {
        if (arg == QLatin1String("--desktop")) {
            options.desktop = true;
        } else {
            // The first unrecognised argument ends the parsing. Matching is exact, so
            // "--desktop=1" gives "unknown option '--desktop=1'", while "foo" gives "unexpected
            // argument 'foo'".
            options.action = StartOptions::Action::Error;
            options.error = arg.startsWith(QLatin1Char('-'))
                                ? QStringLiteral("unknown option '%1'").arg(arg)
                                : QStringLiteral("unexpected argument '%1'").arg(arg);
            return options;
        }
    }
    return options;
}

QString StartUsage()
{
    return QStringLiteral(
        "Usage: kescomm [--desktop]\n"
        "Sends part programs from editor windows to CNC machines over a serial\n"
        "line, receives programs back, and relays two serial ports while two\n"
        "monitor windows show both directions.\n"
        "\n"
        "Settings live in kescomm.ini in the folder kescomm is started in, so a\n"
        "folder per machine or cell keeps its own ports and files.\n"
        "\n"
        "      --desktop   keep the settings in $XDG_CONFIG_HOME/kescomm/kescomm.ini\n"
        "                  (default ~/.config/kescomm/kescomm.ini), created at first\n"
        "                  start; the desktop menu entry starts kescomm this way\n"
        "  -h, --help      show this help and exit\n"
        "      --version   show the version and exit\n"
        "\n"
        "Qt's own options (-platform, -display, -style ...) are understood too.\n"
        "For scripts and the command line, see kescomm-cli(1).\n");
}

QString VersionText(const QString &program)
{
    // Both values go in through one arg call, so a "%2" inside the program name stays plain text.
    return QStringLiteral("%1 %2\n"
                          "Licence GPL-3.0-or-later: <https://gnu.org/licenses/gpl.html>.\n"
                          "This is free software: you are free to change and redistribute it.\n"
                          "There is NO WARRANTY, to the extent permitted by law.\n")
        .arg(program, QStringLiteral(KESCOMM_VERSION));
}
