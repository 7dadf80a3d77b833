/*
 * Checks a condition between short runs of the calling thread's event loop, so queued events and
 * timers can make it true.
 */
#include "wait.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

namespace testsupport
{

bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        // Looks once more, as the condition may have come true since the check above.
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::yieldCurrentThread();
    }
    return true;
}

} // namespace testsupport
