#pragma once
// The application object: owns the settings module, the main window and
// the editor windows, and creates and destroys them in the program's order.
// Start: title, CurrentPaths, MainWindow_ (whose construction runs FormCreate).
// End: the open editor windows, newest first; then the main window (its
// FormDestroy still finds CurrentPaths); then CurrentPaths.
#include <QIcon>
#include <QList>
#include <QPointer>
#include <QString>

class QMdiSubWindow;
class QSessionManager;
class SignalNotifier;
class MainWindow;
class StartupPaths;

class Application
{
public:
    static const QString Title; // "kescomm"

    // Gives the running QApplication the program's title, name and icon;
    // the first step of the start, before anything else exists. Every
    // window that has no icon of its own (the main window, editor and
    // monitor windows, the setup window, message boxes) shows that icon.
    static void SetTitle();
    // The program's icon, in the sizes the desktop installs.
    static QIcon ProgramIcon();

    // `programPath` is argv[0]: the settings file is named after it. It
    // lives in the start-up folder, or in `settingsDir` when one is given.
    explicit Application(const QString &programPath, const QString &settingsDir = QString());
    ~Application();
    Application(const Application &) = delete;
    Application &operator=(const Application &) = delete;

    // Shows the main window, offers text kept from a run that was ended
    // without questions, and runs the message loop until the window is
    // closed or a signal (SIGTERM, SIGINT, SIGHUP) ends the program the
    // way the close box does, without questions. Returns 0.
    int Run();

    MainWindow *mainForm() const { return MainWindow_; }
    StartupPaths *startupPaths() const { return Paths_; }

    // Editor windows belong to the application, not to the main window, so
    // they go first at the end. Call once for each new editor window; a
    // window closed (and deleted) earlier simply drops out.
    void AdoptEditor(QMdiSubWindow *editor);
    // The adopted editor windows that still exist, oldest first.
    QList<QMdiSubWindow *> editors() const;

    // The one instance while it exists, nullptr otherwise.
    static Application *instance();

private:
    void CommitData(QSessionManager &manager);

    StartupPaths *Paths_ = nullptr;
    MainWindow *MainWindow_ = nullptr;
    QList<QPointer<QMdiSubWindow>> Editors;
    SignalNotifier *Signals = nullptr;
};
