#pragma once
// A flat panel: a plain area of one colour that holds other controls (the
// monitor windows' button bar and status area).
#include <QColor>
#include <QFrame>

class FlatPanel : public QFrame
{
    Q_OBJECT
public:
    explicit FlatPanel(QWidget *parent = nullptr);
    void setColor(const QColor &color);
    QColor color() const;
};
