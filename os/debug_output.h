#pragma once
// The platform's debugger output (OutputDebugString): lines meant for a
// developer watching the process, not for users. They go to the Qt logging
// category "kescomm.debug", which is silent unless debug messages of that
// category are enabled; tests may install a sink to see them.
#include <QString>
#include <functional>

void OutputDebugString(const QString &text);

// Receives every line from then on (any thread calls it); an empty function
// removes the sink.
void setDebugOutputSink(std::function<void(const QString &)> sink);
