#include "shell/application.h"

#include "os/ini_file.h"
#include "os/signal_notifier.h"
#include "settings/startup_paths.h"
#include "shell/main_window.h"
#include "ui/command_guard.h"

#include <QApplication>
#include <QMdiSubWindow>
#include <QSessionManager>
#include <QTimer>

#include <optional>

// Outside any namespace, as Qt's resource initialiser must be.
static void initProgramResources()
{
    Q_INIT_RESOURCE(kescomm);
}

namespace
{
Application *current = nullptr;
}

const QString Application::Title = QStringLiteral("kescomm");

void Application::SetTitle()
{
    QCoreApplication::setApplicationName(QStringLiteral("kescomm"));
    QGuiApplication::setApplicationDisplayName(Title);
    QApplication::setWindowIcon(ProgramIcon());
    // Wayland compositors find the menu entry, and with it the icon, by this.
    QGuiApplication::setDesktopFileName(QStringLiteral("kescomm"));
}

QIcon Application::ProgramIcon()
{
    initProgramResources();
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/kescomm/kescomm-%1.png").arg(size), QSize(size, size));
    return icon;
}

Application::Application(const QString &programPath, const QString &settingsDir)
{
    current = this;
    CommandGuard::newRun();
    Paths_ = new StartupPaths(programPath, settingsDir);
    MainWindow_ = new MainWindow;
    // A kill, Ctrl+C or a closed terminal ends the program in order: the
    // main window closes without questions (changed text goes to recovery
    // files) and the shut-down below runs as after the close box.
    Signals = new SignalNotifier(SignalNotifier::endSignals());
    QObject::connect(Signals, &SignalNotifier::received, MainWindow_, [this](int) {
        CommandGuard::run([this] { MainWindow_->EndWithoutQuestions(); });
    });
    // A desktop session that ends asks the way the close box asks.
    if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        QObject::connect(gui, &QGuiApplication::commitDataRequest, MainWindow_,
                         [this](QSessionManager &manager) { CommitData(manager); });
    }
}

void Application::CommitData(QSessionManager &manager)
{
    // Without a user to answer, the signal that follows keeps the text in
    // recovery files.
    if (!manager.allowsInteraction())
        return;
    bool mayEnd = false;
    CommandGuard::run([this, &mayEnd] { mayEnd = MainWindow_->ConfirmEnd(); });
    manager.release();
    if (!mayEnd)
        manager.cancel();
}

Application::~Application()
{
    // Every window saving to one unwritable settings file would repeat the
    // same box; the user sees it once.
    CommandGuard::RepeatFilter once;
    // Every window and the main window write their settings here, key by
    // key; gathered into one replacement of the file, a shut-down killed
    // half-way leaves the settings the program started with, not a mixture.
    std::optional<IniWriteBatch> settings;
    if (Paths_)
        settings.emplace(GetIniFileName());
    for (qsizetype i = Editors.size() - 1; i >= 0; --i)
        delete Editors[i].data();
    Editors.clear();
    delete MainWindow_;
    MainWindow_ = nullptr;
    if (settings)
        CommandGuard::run([&settings] { settings->commit(); });
    delete Paths_;
    Paths_ = nullptr;
    // Until here a signal changes nothing (nobody reads the pipe): the
    // shut-down is under way and ends as it began.
    delete Signals;
    Signals = nullptr;
    if (current == this)
        current = nullptr;
}

int Application::Run()
{
    MainWindow_->OnClosed = [] { QCoreApplication::quit(); };
    MainWindow_->show();
    // Text kept from a run ended by a signal is offered once the window is
    // up, on the loop's first turn.
    auto *offer = new QTimer(MainWindow_);
    offer->setSingleShot(true);
    QObject::connect(offer, &QTimer::timeout, MainWindow_, [this, offer] {
        offer->deleteLater();
        CommandGuard::run([this] { MainWindow_->OfferRecovery(); });
    });
    offer->start(0);
    return QApplication::exec();
}

void Application::AdoptEditor(QMdiSubWindow *editor)
{
    Editors.removeAll(nullptr);
    Editors.append(editor);
}

QList<QMdiSubWindow *> Application::editors() const
{
    QList<QMdiSubWindow *> alive;
    for (const auto &e : Editors) {
        if (e)
            alive << e.data();
    }
    return alive;
}

Application *Application::instance()
{
    return current;
}
