#include "settings/window_placement.h"

#include "os/ini_file.h"
#include "settings/startup_paths.h"
#include "ui/command_guard.h"

#include <QDir>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QWidget>

#include <algorithm>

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

// The window manager's title bar above a main window: known once the window
// has been shown with its frame, otherwise the style's title bar height
// stands in (openbox's is 20 pixels, the style's about as much).
int topLevelTitleBar(const QWidget *window)
{
    const int frame = window->geometry().top() - window->frameGeometry().top();
    if (frame > 0)
        return frame;
    return window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window);
}

} // namespace

QRect reachablePlacement(const QRect &bounds, const QList<QRect> &areas, int titleBarOffset,
                         int titleBarHeight)
{
    if (areas.isEmpty())
        return bounds;
    // The height the window needs on the screen: a bar above its bounds
    // adds to it.
    const int above = std::max(0, -titleBarOffset);
    const int grab = std::min(bounds.width(), 100);
    // The title bar above a main window is only estimated before the window
    // is first shown, so the test is lenient: some rows of the bar on the
    // area do, and the bounds alone have to fit. A maximised window's bounds
    // (the whole screen under the bar) are always kept.
    auto reachableOn = [&](const QRect &area) {
        if (bounds.width() > area.width() || bounds.height() > area.height())
            return false;
        const int barTop = bounds.top() + titleBarOffset;
        const int rows = std::min(barTop + std::max(titleBarHeight, 1), area.bottom() + 1) -
                         std::max(barTop, area.top());
        const int columns =
            std::min(bounds.right(), area.right()) - std::max(bounds.left(), area.left()) + 1;
        return rows >= 1 && columns >= grab;
    };
    for (const QRect &area : areas) {
        if (reachableOn(area))
            return bounds;
    }
    // The area the window overlaps most, or else the one nearest to it.
    const QRect *best = &areas.front();
    qint64 bestOverlap = -1;
    qint64 bestDistance = 0;
    for (const QRect &area : areas) {
        const QRect common = area.intersected(bounds);
        const qint64 overlap = common.isEmpty() ? 0 : qint64(common.width()) * common.height();
        const QPoint d = area.center() - bounds.center();
        const qint64 distance = qint64(d.x()) * d.x() + qint64(d.y()) * d.y();
        if (overlap > bestOverlap || (overlap == bestOverlap && distance < bestDistance)) {
            best = &area;
            bestOverlap = overlap;
            bestDistance = distance;
        }
    }
    const QRect &area = *best;
    const int width = std::min(bounds.width(), area.width());
    const int height = std::min(bounds.height(), area.height() - above);
    const int left = std::clamp(bounds.left(), area.left(), area.right() + 1 - width);
    const int top = std::clamp(bounds.top(), area.top() + above,
                               std::max(area.top() + above, area.bottom() + 1 - height));
    return QRect(left, top, width, height);
}

WindowPlacement::WindowPlacement(QWidget *ownerWindow)
    : QObject(ownerWindow), OwnerWindow(ownerWindow)
{
    setObjectName(QStringLiteral("Pos_size1"));
    OwnerWindow->installEventFilter(this);
}

WindowPlacement::~WindowPlacement()
{
    // Usually the owner is being destroyed and we go with it. Its bounds,
    // state and size limits are plain data that outlive its derived parts,
    // and capture() reads nothing else (no virtual call).
    CommandGuard::run([this] { SavePlacement(); });
}

QString WindowPlacement::GetSectionName()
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

void WindowPlacement::choosePlacementFile()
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

void WindowPlacement::Loaded()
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
    // Then a place no user could reach (off every screen, or larger than
    // the screen) is brought back so that the whole title bar is on one.
    const QRect reachable =
        reachablePlacement(QRect(SavedLeft, SavedTop, SavedWidth, SavedHeight), placementAreas(),
                           titleBarOffset(), titleBarHeight());
    SavedLeft = reachable.left();
    SavedTop = reachable.top();
    SavedWidth = reachable.width();
    SavedHeight = reachable.height();
    OwnerWindow->setGeometry(SavedLeft, SavedTop, SavedWidth, SavedHeight);
    capture();
}

QList<QRect> WindowPlacement::placementAreas() const
{
    QList<QRect> areas;
    if (OwnerWindow->isWindow()) {
        for (const QScreen *screen : QGuiApplication::screens())
            areas.append(screen->availableGeometry());
    } else if (const QWidget *parent = OwnerWindow->parentWidget(); parent && parent->isVisible()) {
        // A child window is reached inside its parent's area; before that
        // area is shown its size means nothing yet.
        areas.append(parent->rect());
    }
    return areas;
}

int WindowPlacement::titleBarOffset() const
{
    return OwnerWindow->isWindow() ? -titleBarHeight() : 0;
}

int WindowPlacement::titleBarHeight() const
{
    if (OwnerWindow->isWindow())
        return topLevelTitleBar(OwnerWindow);
    return OwnerWindow->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, OwnerWindow);
}

bool WindowPlacement::ownerIsResizable() const
{
    return OwnerWindow->minimumSize() != OwnerWindow->maximumSize();
}

void WindowPlacement::capture()
{
    // A minimised window's own bounds are its icon's; what is stored is
    // where it returns to, the bounds it had before (kept by the filter).
    if (OwnerWindow->windowState() & Qt::WindowMinimized)
        return;
    LastBounds = OwnerWindow->geometry();
    LastResizable = ownerIsResizable();
}

bool WindowPlacement::eventFilter(QObject *watched, QEvent *event)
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

void WindowPlacement::SavePlacement()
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
