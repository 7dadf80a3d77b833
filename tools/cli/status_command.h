#pragma once
// kescomm-cli status [--data DIR]: the DNC server's status.json as a table,
// one machine a line, so a shop sees at a glance what each machine does.
#include <QStringList>

// `arguments` after "status"; the exit status (0 shown, 1 usage, 3 no
// state file or one that is not the server's).
int runStatusCommand(const QStringList &arguments);
