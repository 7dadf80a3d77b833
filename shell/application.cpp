#include "shell/application.h"

#include "os/ini_file.h"
#include "settings/net_util.h"
#include "shell/main_form.h"
#include "ui/command_guard.h"

#include <QApplication>
#include <QMdiSubWindow>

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

const QString Application::Title = QStringLiteral("Rarazi DE232 Videvoz");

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
    NetUtil_ = new TNetUtil(programPath, settingsDir);
    MainForm = new TMainForm;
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
    if (NetUtil_)
        settings.emplace(GetIniFileName());
    for (qsizetype i = Editors.size() - 1; i >= 0; --i)
        delete Editors[i].data();
    Editors.clear();
    delete MainForm;
    MainForm = nullptr;
    if (settings)
        CommandGuard::run([&settings] { settings->commit(); });
    delete NetUtil_;
    NetUtil_ = nullptr;
    if (current == this)
        current = nullptr;
}

int Application::Run()
{
    MainForm->OnClosed = [] { QCoreApplication::quit(); };
    MainForm->show();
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
