#include "settings/pos_size.h"

#include "os/ini_file.h"
#include "settings/net_util.h"
#include "ui/command_guard.h"

#include <QDir>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace
{

const QString autoSaveSection = QStringLiteral("Auto Save");
const QString destinationKey = QStringLiteral("Data Destination");
const QString noDestination = QStringLiteral("bollocks");

QSize screenSize()
{
    // All screens together: a window left on a second monitor is where the
    // user put it, not off the screen.
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->virtualSize() : QSize();
}

} // namespace

TPos_size::TPos_size(QWidget *ownerWindow) : QObject(ownerWindow), OwnerWindow(ownerWindow)
{
    setObjectName(QStringLiteral("Pos_size1"));
    OwnerWindow->installEventFilter(this);
}

TPos_size::~TPos_size()
{
    // Usually the owner is being destroyed and we go with it. Its bounds,
    // state and size limits are plain data that outlive its derived parts,
    // and capture() reads nothing else (no virtual call).
    CommandGuard::run([this] { SavePlacement(); });
}

QString TPos_size::GetSectionName()
{
    if (!ControlName.isEmpty())
        return ControlName;
    if (!OwnerWindow->objectName().isEmpty()) {
        ControlName = OwnerWindow->objectName();
    } else if (!OwnerWindow->windowTitle().isEmpty()) {
        ControlName = OwnerWindow->windowTitle();
    } else {
        const QString cls = QString::fromLatin1(OwnerWindow->metaObject()->className());
        const qsizetype t = cls.indexOf(QLatin1Char('T'));
        ControlName = t >= 0 ? cls.mid(t + 1) : cls;
    }
    return ControlName;
}

void TPos_size::choosePlacementFile()
{
    const QString settings = GetIniFileName();
    const QString destination =
        IniFile(settings).readString(autoSaveSection, destinationKey, noDestination);
    if (destination == noDestination) {
        PlacementFile = settings;
    } else {
        // A relative name means a file beside the settings file; the
        // current directory may have moved since the start.
        PlacementFile = QDir(GetAppDir()).absoluteFilePath(destination);
    }
}

void TPos_size::Loaded()
{
    const QString section = GetSectionName();
    choosePlacementFile();

    const QSize screen = screenSize();
    const QRect current = OwnerWindow->geometry();
    const IniFile ini(PlacementFile);
    SavedTop = ini.readInteger(section, QStringLiteral("Top"), current.top());
    SavedLeft = ini.readInteger(section, QStringLiteral("Left"), current.left());
    // Only a position beyond the screen's far edge is pulled back; a window
    // partly off the screen (negative or overlapping) stays as stored.
    if (SavedTop > screen.height())
        SavedTop = 0;
    if (SavedLeft > screen.width())
        SavedLeft = 0;
    if (ownerIsResizable()) {
        SavedWidth = ini.readInteger(section, QStringLiteral("Width"), current.width());
        SavedHeight = ini.readInteger(section, QStringLiteral("Height"), current.height());
    } else {
        SavedWidth = current.width();
        SavedHeight = current.height();
    }
    OwnerWindow->setGeometry(SavedLeft, SavedTop, SavedWidth, SavedHeight);
    capture();
}

bool TPos_size::ownerIsResizable() const
{
    return OwnerWindow->minimumSize() != OwnerWindow->maximumSize();
}

void TPos_size::capture()
{
    // A minimised window's own bounds are its icon's; what is stored is
    // where it returns to, the bounds it had before (kept by the filter).
    if (OwnerWindow->windowState() & Qt::WindowMinimized)
        return;
    LastBounds = OwnerWindow->geometry();
    LastResizable = ownerIsResizable();
}

bool TPos_size::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == OwnerWindow) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::WindowStateChange:
            capture();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void TPos_size::SavePlacement()
{
    capture();
    if (PlacementFile.isEmpty())
        choosePlacementFile();
    const QString section = GetSectionName();
    IniFile ini(PlacementFile);
    ini.writeInteger(section, QStringLiteral("Top"), LastBounds.top());
    ini.writeInteger(section, QStringLiteral("Left"), LastBounds.left());
    if (LastResizable) {
        ini.writeInteger(section, QStringLiteral("Width"), LastBounds.width());
        ini.writeInteger(section, QStringLiteral("Height"), LastBounds.height());
    }
}
