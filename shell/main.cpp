// kescomm: moves part programs between editor windows and machine tools
// over RS-232. Everything it remembers lives in the settings file
// kescomm.ini in the folder the program is started in, or, started from the
// desktop menu (--desktop), in the user's configuration folder.
#include "settings/startup_paths.h"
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
    // The whole line is judged before QApplication exists: without a
    // display it would abort before a mistyped option got its answer.
    const StartOptions options = ParseStartOptions(argumentsOf(argc, argv));
    if (options.action == StartOptions::Action::Help) {
        std::fputs(StartUsage().toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (options.action == StartOptions::Action::Version) {
        std::fputs(VersionText(QStringLiteral("kescomm")).toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (options.action == StartOptions::Action::Error) {
        std::fprintf(stderr, "kescomm: %s\n%s\nTry 'kescomm --help' for more.\n",
                     options.error.toLocal8Bit().constData(),
                     UsageLine().toLocal8Bit().constData());
        return 1;
    }

    QApplication app(argc, argv);
    Application::SetTitle();
    Application program(argc > 0 ? QString::fromLocal8Bit(argv[0]) : QString(),
                        options.desktop ? DesktopSettingsDir() : QString());
    return program.Run();
}
