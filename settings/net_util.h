#pragma once
// The start-up folder and the settings file's name, fixed once at start
// before any window exists. The settings file sits in the folder the program
// was started in and is named after the program file.
#include <QObject>
#include <QString>

class TNetUtil : public QObject
{
    Q_OBJECT
public:
    // `programPath` is the program's own path (argv[0]); the creation event
    // runs from the constructor.
    explicit TNetUtil(const QString &programPath, QObject *owner = nullptr);
    ~TNetUtil() override;

    QString AppDir;  // start-up folder with exactly one trailing "/"
    QString ExeName; // program file name without its folder

    QString IniFileName() const;
    static void RemoveDoubleSlashes(QString &path);

private:
    void DataModuleCreate(const QString &programPath);
};

// The one instance, set while it exists (nullptr otherwise).
extern TNetUtil *NetUtil;

QString GetAppDir();
QString GetIniFileName();
