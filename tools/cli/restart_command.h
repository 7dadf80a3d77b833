#pragma once
// kescomm-cli restart FILE (--block N | --line n | --tool t) [--state]:
// prints, one line a line, exactly what the DNC server would send for that
// restart, so a programmer can check it before a machine runs it.
#include <QStringList>

// `arguments` after "restart"; the exit status (0 done, 1 usage, 3 the
// file or the restart point is not there). What goes wrong goes to
// standard error, warnings too.
int runRestartCommand(const QStringList &arguments);
