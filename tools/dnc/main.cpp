// kescomm-dnc: the shop's DNC server. It serves every machine of the
// settings file whose DNC key asks for it, each on its own port, until it
// is told to stop; SIGHUP reads the settings again.
#include "dnc/dnc_server.h"
#include "dnc/web_settings.h"
#include "os/signal_notifier.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringList>

#include <csignal>
#include <cstdio>

namespace
{

// Printed whole on stdout for --help, and on stderr after an unknown argument.
const char usage[] = R"(Usage: kescomm-dnc [--settings FILE] [--data DIR]
The shop's DNC server: serves every [MACHINE <name>] of the settings file
whose DNC key is request, receive or both, each on its own port. A program
punched at a machine is a request (PRG=NAME), (/REQ NAME ...), (CMP=NAME) or
the machine's REQUEST PATTERN, answered after REQUEST DELAY ms; any other
program is stored in the machine's folder (docs/DNC.md).

  --settings FILE   the settings file (default ./kescomm.ini)
  --data DIR        where audit.jsonl and status.json are kept (default
                    $XDG_STATE_HOME/kescomm-dnc, else ~/.local/state/kescomm-dnc)
  --new-token       print a new access token for the status page and the
                    [DNC] HTTP TOKEN line that goes with it, then exit
  -h, --help        show this help and exit

With [DNC] HTTP=127.0.0.1:8470 in the settings file the server also serves
a read-only status page and its JSON there; an address other than loopback
needs [DNC] HTTP TOKEN (see --new-token).

One line per event goes to standard error. SIGHUP reads the settings again;
SIGTERM or SIGINT ends the server, an unfinished program kept in failed/.
)";

} // namespace

// Exit status 2 means bad arguments and 1 a failure to start or to make a token; otherwise it is 0
// or what the event loop returns.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QString settings = QDir::current().absoluteFilePath(QStringLiteral("kescomm.ini"));
    QString data = DncServer::defaultDataDir();
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString &a = args[i];
        // Takes the argument after the current option and moves the shared index past it, so the
        // loop does not read the value as an option. `a` still names the option in the message, as
        // it refers to the list element and not to the index.
        const auto value = [&](QString &into) {
            if (i + 1 >= args.size()) {
                std::fprintf(stderr, "kescomm-dnc: %s needs a value\n", qPrintable(a));
                return false;
            }
            into = args[++i];
            return true;
        };
        if (a == u"--settings") {
            if (!value(settings))
                return 2;
        } else if (a == u"--data") {
            if (!value(data))
                return 2;
        } else if (a.startsWith(QStringLiteral("--settings="))) {
            // 11 is the length of "--settings=", as 7 below is that of "--data="; both must follow
            // if an option is renamed.
            settings = a.mid(11);
        } else if (a.startsWith(QStringLiteral("--data="))) {
            data = a.mid(7);
        } else if (a == u"--new-token") {
            QString error;
            // An empty token means failure, with the reason in `error`. Either way the program
            // ends here, without starting a server or reading later arguments.
            const QByteArray token = newAccessToken(error);
            if (token.isEmpty()) {
                std::fprintf(stderr, "kescomm-dnc: %s\n", qPrintable(error));
                return 1;
            }
            // The token is shown this once; the settings file keeps only
            // its hash.
            std::printf("token (give it to the page's readers; it is not shown again):\n%s\n\n"
                        "for the [DNC] section of the settings file:\n%s\n",
                        token.constData(), qPrintable(tokenSettingLine(token)));
            return std::fflush(stdout) == 0 ? 0 : 1;
        } else if (a == u"-h" || a == u"--help") {
            std::fputs(usage, stdout);
            return 0;
        } else {
            std::fprintf(stderr, "kescomm-dnc: unknown argument '%s'\n%s", qPrintable(a), usage);
            return 2;
        }
    }
    // Relative paths are fixed against the starting directory once, before the server gets them;
    // absolute ones stay as they are. The messages below then show full paths.
    settings = QDir::current().absoluteFilePath(settings);
    data = QDir::current().absoluteFilePath(data);

    // Set up before the server exists, and connected before begin(), so that a signal during a
    // slow start reaches the handler below.
    SignalNotifier watched({SIGHUP, SIGTERM, SIGINT});
    DncServer server(settings, data);
    // A signal may come while begin() opens a network port (its opening
    // runs events), before the event loop runs that a quit would end.
    bool ending = false;
    QObject::connect(&watched, &SignalNotifier::received, &app, [&](int number) {
        // SIGHUP keeps the process running; the other two watched signals both end it.
        if (number == SIGHUP) {
            server.reload();
            return;
        }
        // quit() has no effect on an event loop that has not started, so the flag carries the
        // request past begin().
        ending = true;
        server.end();
        QCoreApplication::quit();
    });
    QString error;
    if (!server.begin(error)) {
        std::fprintf(stderr, "kescomm-dnc: %s\n", qPrintable(error));
        return 1;
    }
    // The handler has already ended the server. Going on to exec() would start a loop that nobody
    // has asked to quit.
    if (ending)
        return 0;
    std::fprintf(stderr, "kescomm-dnc: serving %lld machines from %s, data in %s\n",
                 static_cast<long long>(server.machineNames().size()), qPrintable(settings),
                 qPrintable(data));
    const int status = app.exec();
    // After a signal this is the second end(), so end() must accept being called again. It also
    // covers a loop that ended in some other way.
    server.end();
    return status;
}
