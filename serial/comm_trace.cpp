/*
 * Appends diagnostic lines to a named file and hands them to an optional sink, sharing one state
 * under a mutex. Setting a name only stores it; the next line traced opens the file, which stays
 * open until a name is set again. Error lines take the same path.
 */
#include "serial/comm_trace.h"

#include <QFile>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

namespace
{

struct TraceState {
    std::mutex mutex;
    QString fileName;
    std::unique_ptr<QFile> file;
    std::function<void(const QString &)> sink;
    // Read without the lock on every call, so an idle trace costs nothing.
    std::atomic<bool> on{false};
};

TraceState &state()
{
    static TraceState s;
    return s;
}

constexpr int kMaxTraceLine = 4095;

} // namespace

void TraceLine(const QString &text)
{
    TraceState &s = state();
    if (!s.on.load(std::memory_order_acquire))
        return;
    std::lock_guard lock(s.mutex);
    // The name may have been cleared between the flag check and the lock.
    if (s.fileName.isEmpty())
        return;
    if (!s.file) {
        s.file = std::make_unique<QFile>(s.fileName);
        // A failed open drops the object, so the next line tries again; the sink still gets this
        // one.
        if (!s.file->open(QIODevice::WriteOnly | QIODevice::Append))
            s.file.reset();
    }
    if (s.file) {
        s.file->write(text.toLatin1());
        s.file->write("\n");
        s.file->flush();
    }
    // Called with the mutex held, so the sink must not trace or change these settings itself.
    if (s.sink)
        s.sink(text);
}

void TraceError(int errorCode, const QString &prefix)
{
    if (!state().on.load(std::memory_order_acquire))
        return;
    QString line = prefix;
    char buffer[256];
    // GNU strerror_r: thread-safe, returns the text (maybe not in buffer).
    const char *text = ::strerror_r(errorCode, buffer, sizeof buffer);
    if (text && *text)
        line += QStringLiteral("system error \"") + QString::fromLocal8Bit(text) + QLatin1Char('"');
    else
        line += QStringLiteral("Out of memory");
    // The composed line is passed on as it is; nothing in it is formatting.
    TraceLine(line.left(kMaxTraceLine));
}

void SetTraceFileName(const QString &fileName)
{
    TraceState &s = state();
    std::lock_guard lock(s.mutex);
    s.fileName = fileName;
    s.file.reset();
    s.on.store(!fileName.isEmpty(), std::memory_order_release);
}

QString TraceFileName()
{
    TraceState &s = state();
    std::lock_guard lock(s.mutex);
    return s.fileName;
}

void SetTraceSink(std::function<void(const QString &)> sink)
{
    TraceState &s = state();
    std::lock_guard lock(s.mutex);
    // Under the lock, no call of the old sink is still running when it is replaced.
    s.sink = std::move(sink);
}
