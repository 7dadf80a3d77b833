#pragma once
// Every command and event handler runs inside the guard: an exception ends
// the command and becomes the error box. Qt must never see an exception.
#include <QString>
#include <functional>

class CommandGuard
{
public:
    // Runs `command`; returns false when it raised (the box has been shown).
    static bool run(const std::function<void()> &command) noexcept;
    // Shows the error box for the exception currently being handled.
    static void reportCurrentException() noexcept;
    // The error box's text: the message, plus a full stop when its last
    // character sorts after "." (so a blank, "!" or "." gets none).
    static QString boxText(const QString &message);

    // While one exists, an error box whose text was already shown during
    // its life is not shown again. Shut-down uses it: every window saving
    // its placement to the same unwritable settings file would otherwise
    // repeat the same box once per window.
    // Starts a run: errors marked AppError::shownOncePerRun() are shown
    // again the first time they happen from now on. The application object
    // calls it when it is created.
    static void newRun();

    class RepeatFilter
    {
    public:
        RepeatFilter();
        ~RepeatFilter();
        RepeatFilter(const RepeatFilter &) = delete;
        RepeatFilter &operator=(const RepeatFilter &) = delete;
    };
};
