#include "settings/net_util.h"

#include <QDir>
#include <QFileInfo>
#include <stdexcept>

TNetUtil *NetUtil = nullptr;

TNetUtil::TNetUtil(const QString &programPath, QObject *owner) : QObject(owner)
{
    setObjectName(QStringLiteral("NetUtil"));
    DataModuleCreate(programPath);
    NetUtil = this;
}

TNetUtil::~TNetUtil()
{
    if (NetUtil == this)
        NetUtil = nullptr;
}

void TNetUtil::DataModuleCreate(const QString &programPath)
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

QString TNetUtil::IniFileName() const
{
    // The extension is the text from the last "." of the file name on; a
    // leading dot marks a hidden file, not an extension.
    QString name = ExeName;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0)
        name.truncate(dot);
    return AppDir + name + QStringLiteral(".ini");
}

void TNetUtil::RemoveDoubleSlashes(QString &path)
{
    const QString doubled = QStringLiteral("//");
    qsizetype at;
    while ((at = path.indexOf(doubled)) >= 0)
        path.remove(at, 1);
}

QString GetAppDir()
{
    if (!NetUtil)
        throw std::logic_error("the settings module does not exist");
    return NetUtil->AppDir;
}

QString GetIniFileName()
{
    if (!NetUtil)
        throw std::logic_error("the settings module does not exist");
    return NetUtil->IniFileName();
}
