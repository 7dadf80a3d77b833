/*
 * Passes each line to the installed sink, then to Qt logging.
 */
#include "os/debug_output.h"

#include <QLoggingCategory>
#include <mutex>

Q_LOGGING_CATEGORY(lcDebugOutput, "kescomm.debug", QtInfoMsg)

namespace
{
std::mutex sinkMutex;
std::function<void(const QString &)> sink;
} // namespace

void OutputDebugString(const QString &text)
{
    {
        // Held through the call, so a sink must not call either function here.
        std::lock_guard lock(sinkMutex);
        if (sink)
            sink(text);
    }
    qCDebug(lcDebugOutput).noquote() << text;
}

void setDebugOutputSink(std::function<void(const QString &)> newSink)
{
    std::lock_guard lock(sinkMutex);
    sink = std::move(newSink);
}
