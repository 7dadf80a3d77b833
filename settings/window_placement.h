#pragma once
// Keeps a window's position and size from one run to the next: restored by
// Loaded() once the window is built, saved when the window is destroyed.
// The owner is the window itself: the main window (a top-level QMainWindow)
// or a child window (a QMdiSubWindow, whose position is within the main
// window's client area). Bounds are the owner's geometry(): for the main
// window its client area on the screen (the window manager's frame is not
// ours to place), for a child window its whole frame within the MDI area.
#include <QObject>
#include <QRect>
#include <QString>

#include <QList>

class QWidget;

// Where a window may go so that the user can still reach it. `areas` are the
// places it may show in (the screens' available parts for the main window,
// the client area for a child window); its title bar is the strip of
// `titleBarHeight` pixels that starts `titleBarOffset` pixels below the
// bounds' top (negative: the window manager's bar above a main window's
// bounds; 0: a child window's own bar at the top of its frame). Bounds that
// fit an area with some of their title bar on it, at least a hand's breadth
// (100 pixels, or the whole bar when it is narrower), come back unchanged.
// Others are shrunk to the area nearest to them and moved onto it whole, so
// the whole title bar is on a screen. No areas: unchanged.
QRect reachablePlacement(const QRect &bounds, const QList<QRect> &areas, int titleBarOffset,
                         int titleBarHeight);

class WindowPlacement : public QObject
{
    Q_OBJECT
public:
    // Construct while building the window (it becomes the component's
    // parent); call Loaded() when the window is built, before it is shown.
    explicit WindowPlacement(QWidget *ownerWindow);
    // Saves the placement; a failed write is shown in the error box and the
    // destruction goes on.
    ~WindowPlacement() override;

    QString ControlName; // settings section; empty until first use unless set
    QString About;

    QString GetSectionName();
    void Loaded();
    // Writes the owner's current bounds ("Top", "Left", then "Width" and
    // "Height" for a resizable window); throws AppError when a write fails.
    void SavePlacement();

    const QString &placementFile() const { return PlacementFile; }

    // The owner's title bar as reachablePlacement() takes it: its height,
    // and where it starts relative to the owner's bounds.
    int titleBarHeight() const;
    int titleBarOffset() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool ownerIsResizable() const;
    QList<QRect> placementAreas() const;
    void capture();
    void choosePlacementFile();

    QWidget *OwnerWindow;
    QString PlacementFile;
    int SavedTop = 0;
    int SavedLeft = 0;
    int SavedWidth = 0;
    int SavedHeight = 0;

    QRect LastBounds; // the owner's bounds when last seen not minimised
    bool LastResizable = true;
};
