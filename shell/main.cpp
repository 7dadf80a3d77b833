// kescomm: moves part programs between editor windows and machine tools
// over RS-232. Everything it remembers lives in the settings file
// kescomm.ini in the folder the program is started in, or, started from the
// desktop menu (--desktop), in the user's configuration folder.
#include "settings/net_util.h"
#include "shell/application.h"
#include "shell/start_options.h"

#include <QApplication>

#include <cstdio>

namespace
{

QStringList argumentsOf(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

} // namespace

int main(int argc, char **argv)
{
    // --help and --version answer without a display.
    const StartOptions early = ParseStartOptions(argumentsOf(argc, argv));
    if (early.action == StartOptions::Action::Help) {
        std::fputs(StartUsage().toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (early.action == StartOptions::Action::Version) {
        std::fputs(VersionText(QStringLiteral("kescomm")).toLocal8Bit().constData(), stdout);
        return 0;
    }

    QApplication app(argc, argv);
    // What is left once Qt has taken its own options.
    const StartOptions options = ParseStartOptions(QCoreApplication::arguments().mid(1));
    if (options.action == StartOptions::Action::Error) {
        std::fprintf(stderr, "kescomm: %s\nTry 'kescomm --help'.\n",
                     options.error.toLocal8Bit().constData());
        return 1;
    }
    Application::SetTitle();
    Application program(argc > 0 ? QString::fromLocal8Bit(argv[0]) : QString(),
                        options.desktop ? DesktopSettingsDir() : QString());
    return program.Run();
}
