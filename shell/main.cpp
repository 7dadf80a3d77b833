// kescomm: moves part programs between editor windows and machine tools
// over RS-232. No command-line options: everything lives in the settings
// file kescomm.ini in the folder the program is started in.
#include "shell/application.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    Application::SetTitle();
    Application program(argc > 0 ? QString::fromLocal8Bit(argv[0]) : QString());
    return program.Run();
}
