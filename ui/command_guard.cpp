#include "ui/command_guard.h"

#include "os/app_error.h"
#include "ui/dialogs.h"

#include <QDebug>
#include <QStringList>
#include <exception>
#include <new>

namespace
{
int repeatFilters = 0;
QStringList shownWhileFiltering;
// The boxes of errors shown once per run that this run has shown.
QStringList shownThisRun;
} // namespace

CommandGuard::RepeatFilter::RepeatFilter()
{
    ++repeatFilters;
}

CommandGuard::RepeatFilter::~RepeatFilter()
{
    if (--repeatFilters == 0)
        shownWhileFiltering.clear();
}

void CommandGuard::newRun()
{
    shownThisRun.clear();
}

bool CommandGuard::run(const std::function<void()> &command) noexcept
{
    try {
        if (command)
            command();
        return true;
    } catch (...) {
        reportCurrentException();
        return false;
    }
}

QString CommandGuard::boxText(const QString &message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

void CommandGuard::reportCurrentException() noexcept
{
    // Called with no exception in flight there is nothing to report (and a
    // bare rethrow would end the program).
    const std::exception_ptr current = std::current_exception();
    if (!current)
        return;
    QString text;
    QString detail;
    bool oncePerRun = false;
    try {
        try {
            std::rethrow_exception(current);
        } catch (const AppError &e) {
            text = e.message();
            detail = e.detail();
            oncePerRun = e.isShownOncePerRun();
        } catch (const std::bad_alloc &) {
            text = QStringLiteral("Out of memory");
        } catch (const std::exception &e) {
            text = QString::fromLocal8Bit(e.what());
        } catch (...) {
            text = QStringLiteral("Unknown error");
        }
        const QString box = boxText(text);
        if (oncePerRun) {
            if (shownThisRun.contains(box))
                return;
            shownThisRun << box;
        }
        if (repeatFilters > 0) {
            if (shownWhileFiltering.contains(box))
                return;
            shownWhileFiltering << box;
        }
        dialogs().error(box, detail);
    } catch (...) {
        // The box itself failed (a scripted answer threw, memory ran out):
        // the error must still not reach Qt.
        qWarning("kescomm: %s", qPrintable(text));
    }
}
