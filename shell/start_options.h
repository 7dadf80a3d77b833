#pragma once
// The program's own command-line options. Started from a shell the program
// needs none (its settings live in the start-up folder); the desktop entry
// passes --desktop so that a start from the menu keeps its settings in the
// user's configuration folder instead.
#include <QString>
#include <QStringList>

struct StartOptions {
    enum class Action { Run, Help, Version, Error };
    Action action = Action::Run;
    bool desktop = false;
    QString error; // what was wrong, for Action::Error
};

// `arguments` without the program's own name, judged before Qt has seen
// them: Qt's own options (-platform NAME, -display, -style=NAME ...) are
// passed over, for QApplication to take. --help and --version win over
// anything else on the line, so that they work even beside an option meant
// for Qt that only the window system would understand.
StartOptions ParseStartOptions(const QStringList &arguments);

// The text of --help and of --version.
QString StartUsage();
// Its first line, "Usage: ...", for a line that was not understood.
QString UsageLine();
QString VersionText(const QString &program);
