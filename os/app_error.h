#pragma once
// The error that operations raise and commands let through to the error box.
// `message` is the program's own fixed text; `detail` optionally carries the
// system's reason (errno text and the like), shown beside it so the user
// learns why without the fixed texts changing.
#include <QString>
#include <stdexcept>

class AppError : public std::runtime_error
{
public:
    explicit AppError(const QString &message, const QString &detail = {})
        : std::runtime_error(message.toStdString()), message_(message), detail_(detail)
    {
    }

    const QString &message() const noexcept { return message_; }
    const QString &detail() const noexcept { return detail_; }

    // Marks an error that says the same thing every time it happens during
    // a run (a settings file that cannot be written): its box is shown the
    // first time only.
    AppError &shownOncePerRun() noexcept
    {
        oncePerRun_ = true;
        return *this;
    }
    bool isShownOncePerRun() const noexcept { return oncePerRun_; }

private:
    QString message_;
    QString detail_;
    bool oncePerRun_ = false;
};
