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

class QWidget;

class TPos_size : public QObject
{
    Q_OBJECT
public:
    // Construct while building the window (it becomes the component's
    // parent); call Loaded() when the window is built, before it is shown.
    explicit TPos_size(QWidget *ownerWindow);
    // Saves the placement; a failed write is shown in the error box and the
    // destruction goes on.
    ~TPos_size() override;

    QString ControlName; // settings section; empty until first use unless set
    QString About;

    QString GetSectionName();
    void Loaded();
    // Writes the owner's current bounds ("Top", "Left", then "Width" and
    // "Height" for a resizable window); throws AppError when a write fails.
    void SavePlacement();

    const QString &placementFile() const { return PlacementFile; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool ownerIsResizable() const;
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
