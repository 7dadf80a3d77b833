#pragma once
// Keeps a window's position and size from one run to the next: restored by
// Loaded() once the window is built, saved when the window is destroyed.
// The owner is the window itself: the main window (a top-level QMainWindow)
// or a child window (a QMdiSubWindow, whose position is within the main
// window's client area).
#include <QObject>
#include <QString>

class QWidget;

class TPos_size : public QObject {
    Q_OBJECT
public:
    explicit TPos_size(QWidget *ownerWindow);
    // Saves the placement; a failed write is shown in the error box and the
    // destruction goes on.
    ~TPos_size() override;

    QString ControlName; // settings section; empty until first use unless set
    QString About;

    QString GetSectionName();
    void Loaded();
    void SavePlacement();

private:
    bool ownerIsResizable() const;

    QWidget *OwnerWindow;
    QString PlacementFile;
    int SavedTop = 0;
    int SavedLeft = 0;
    int SavedWidth = 0;
    int SavedHeight = 0;
};
