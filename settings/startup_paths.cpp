#include "settings/startup_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>

StartupPaths *CurrentPaths = nullptr;

StartupPaths::StartupPaths(const QString &programPath, QObject *owner)
    : StartupPaths(programPath, QString(), owner)
{
}

StartupPaths::StartupPaths(const QString &programPath, const QString &settingsDir, QObject *owner)
    : QObject(owner)
{
    setObjectName(QStringLiteral("NetUtil"));
    DataModuleCreate(programPath);
    SettingsDir = AppDir;
    if (!settingsDir.isEmpty()) {
        SettingsDir = settingsDir + QLatin1Char('/');
        RemoveDoubleSlashes(SettingsDir);
        CreateSettingsFile();
    }
    CurrentPaths = this;
}

StartupPaths::~StartupPaths()
{
    if (CurrentPaths == this)
        CurrentPaths = nullptr;
}

void StartupPaths::DataModuleCreate(const QString &programPath)
{
    AppDir = QDir::currentPath();
    if (AppDir.isEmpty()) {
        // No current directory (it was removed under us): the program's own
        // folder is the next best home for the settings file.
        AppDir = QFileInfo(programPath).absolutePath() + QLatin1Char('/');
    }
    AppDir += QLatin1Char('/');
    ExeName = QFileInfo(programPath).fileName();
    if (ExeName.isEmpty())
        ExeName = QStringLiteral("kescomm");
    RemoveDoubleSlashes(AppDir);
}

QString StartupPaths::IniFileName() const
{
    // The extension is the text from the last "." of the file name on; a
    // leading dot marks a hidden file, not an extension.
    QString name = ExeName;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0)
        name.truncate(dot);
    return SettingsDir + name + QStringLiteral(".ini");
}

void StartupPaths::CreateSettingsFile() const
{
    // Private folders, as the XDG rules ask for a configuration folder that
    // does not exist yet. A folder or file that cannot be made is not
    // reported here: the first write tells the user, as for any settings
    // file that cannot be written.
    const QString dir = QDir::cleanPath(SettingsDir);
    const QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    const QString parent = QFileInfo(dir).absolutePath();
    if (!QFileInfo::exists(parent))
        QDir().mkdir(parent, owner);
    if (!QFileInfo::exists(dir))
        QDir().mkdir(dir, owner);
    QFile file(IniFileName());
    if (!file.exists())
        file.open(QIODevice::WriteOnly | QIODevice::NewOnly);
}

void StartupPaths::RemoveDoubleSlashes(QString &path)
{
    const QString doubled = QStringLiteral("//");
    qsizetype at;
    while ((at = path.indexOf(doubled)) >= 0)
        path.remove(at, 1);
}

QString GetAppDir()
{
    if (!CurrentPaths)
        throw std::logic_error("the settings module does not exist");
    return CurrentPaths->AppDir;
}

QString GetIniFileName()
{
    if (!CurrentPaths)
        throw std::logic_error("the settings module does not exist");
    return CurrentPaths->IniFileName();
}

QString XdgBaseDir(const char *variable, const QString &fallback)
{
    const QString base = qEnvironmentVariable(variable);
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        return QDir::homePath() + QLatin1Char('/') + fallback;
    return base;
}

QString DesktopSettingsDir()
{
    QString dir =
        XdgBaseDir("XDG_CONFIG_HOME", QStringLiteral(".config")) + QStringLiteral("/kescomm/");
    StartupPaths::RemoveDoubleSlashes(dir);
    return dir;
}
