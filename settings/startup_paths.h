#pragma once
// The start-up folder and the settings file's name, fixed once at start
// before any window exists. The settings file sits in the folder the program
// was started in and is named after the program file; started from the
// desktop menu (which passes --desktop), the program keeps it where desktop
// programs keep theirs instead, since the menu starts everything in the home
// folder and a shop's folder-per-machine habit only makes sense in a shell.
#include <QObject>
#include <QString>

class StartupPaths : public QObject
{
    Q_OBJECT
public:
    // `programPath` is the program's own path (argv[0]); the creation event
    // runs from the constructor.
    explicit StartupPaths(const QString &programPath, QObject *owner = nullptr);
    // The same, with the settings file kept in `settingsDir` (created if
    // missing, with an empty settings file in it) rather than the start-up
    // folder; an empty `settingsDir` is the start-up folder.
    StartupPaths(const QString &programPath, const QString &settingsDir, QObject *owner = nullptr);
    ~StartupPaths() override;

    QString AppDir;      // start-up folder with exactly one trailing "/"
    QString ExeName;     // program file name without its folder
    QString SettingsDir; // folder of the settings file, one trailing "/"

    QString IniFileName() const;
    static void RemoveDoubleSlashes(QString &path);

private:
    void DataModuleCreate(const QString &programPath);
    void CreateSettingsFile() const;
};

// The one instance, set while it exists (nullptr otherwise).
extern StartupPaths *CurrentPaths;

QString GetAppDir();
QString GetIniFileName();

// Where a desktop program keeps its settings: $XDG_CONFIG_HOME/kescomm/, or
// ~/.config/kescomm/ when that variable is unset, empty or not an absolute
// path (the XDG base directory rules ignore relative ones); one trailing "/".
QString DesktopSettingsDir();
// $VARIABLE, or ~/FALLBACK when it is unset, empty or not an absolute path
// (a relative one would follow the start-up folder); no trailing "/".
QString XdgBaseDir(const char *variable, const QString &fallback);
