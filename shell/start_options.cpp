/*
 * Judges the command line before QApplication exists and supplies the texts that answer it.
 * ParseStartOptions goes over the arguments twice, first for a help or version request anywhere,
 * then from left to right for --desktop, Qt's options and mistakes; qtOptionLength tells it how
 * many arguments to step over as Qt's. Nothing here prints or exits: the caller acts on the
 * returned action.
 */
#include "shell/start_options.h"

#ifndef KESCOMM_VERSION
// Must be a quoted string, also when the build defines it, because VersionText hands it to
// QStringLiteral.
#define KESCOMM_VERSION "unknown"
#endif

namespace
{

// Qt's own options, which QApplication takes off the line. They are known
// here so that the line is judged before QApplication exists: without a
// display QApplication aborts, and a mistyped option must still get its
// answer.
const QStringList QtOptionsWithValue = {QStringLiteral("platform"),
                                        QStringLiteral("platformpluginpath"),
                                        QStringLiteral("platformtheme"),
                                        QStringLiteral("plugin"),
                                        QStringLiteral("qwindowgeometry"),
                                        QStringLiteral("qwindowicon"),
                                        QStringLiteral("qwindowtitle"),
                                        QStringLiteral("session"),
                                        QStringLiteral("display"),
                                        QStringLiteral("geometry"),
                                        QStringLiteral("name"),
                                        QStringLiteral("visual"),
                                        QStringLiteral("style"),
                                        QStringLiteral("stylesheet")};
// A name here leaves the next argument to be judged by itself; in the list above it would swallow
// that argument unseen.
const QStringList QtFlags = {QStringLiteral("reverse"), QStringLiteral("widgetcount"),
                             QStringLiteral("nograb"), QStringLiteral("dograb"),
                             QStringLiteral("sync")};
// style and stylesheet are in both lists, as "-style fusion" takes two arguments and
// "-style=fusion" one. A bare "-qmljsdebugger" is not recognised.
const QStringList QtOptionsWithEquals = {QStringLiteral("style"), QStringLiteral("stylesheet"),
                                         QStringLiteral("qmljsdebugger")};

// How many arguments from `arg` on are one of Qt's options (Qt takes one
// dash or two): 0 when it is none, 1 for a flag or "-style=fusion", 2 for an
// option with its value.
int qtOptionLength(const QString &arg)
{
    if (!arg.startsWith(QLatin1Char('-')))
        return 0;
    // A lone "-" leaves an empty name, which no list holds, so it ends as an unknown option.
    const QString name = arg.mid(arg.startsWith(QLatin1String("--")) ? 2 : 1);
    const qsizetype equals = name.indexOf(QLatin1Char('='));
    if (equals > 0)
        return QtOptionsWithEquals.contains(name.left(equals)) ? 1 : 0;
    if (QtFlags.contains(name))
        return 1;
    return QtOptionsWithValue.contains(name) ? 2 : 0;
}

} // namespace

StartOptions ParseStartOptions(const QStringList &arguments)
{
    StartOptions options;
    // A pass of its own, so that "--bogus --help" still gives help. When both requests are
    // present, the first one wins.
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
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &arg = arguments[i];
        if (const int qt = qtOptionLength(arg)) {
            // For "-platform xcb" at index 0, qt is 2: i becomes 1 here and the loop's own step
            // moves it to 2. A flag adds nothing.
            i += qt - 1; // Qt's to take, value and all
        } else if (arg == QLatin1String("--desktop")) {
            options.desktop = true;
        } else {
            // The first mistake ends the parse, and desktop may already be set by then, so action
            // has to be looked at first.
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

QString UsageLine()
{
    // Relies on the usage text keeping its synopsis on the first line; the newline is not
    // included.
    return StartUsage().section(QLatin1Char('\n'), 0, 0);
}

QString VersionText(const QString &program)
{
    // Both values go in with one arg call, so a "%2" inside the program name would stay as it is.
    return QStringLiteral("%1 %2\n"
                          "Licence GPL-3.0-or-later: <https://gnu.org/licenses/gpl.html>.\n"
                          "This is free software: you are free to change and redistribute it.\n"
                          "There is NO WARRANTY, to the extent permitted by law.\n")
        .arg(program, QStringLiteral(KESCOMM_VERSION));
}
