#pragma once
// kescomm-cli status [--data DIR | --url URL [--token-file FILE]]: the DNC
// server's machines as a table, one machine a line, so a shop sees at a
// glance what each machine does: from the status.json the server writes,
// or from its status page's /api/machines on another computer.
#include <QStringList>

// `arguments` after "status"; the exit status (0 shown, 1 usage, 3 no
// state file or one that is not the server's, or no answer from the URL).
int runStatusCommand(const QStringList &arguments);
