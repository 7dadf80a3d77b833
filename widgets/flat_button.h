#pragma once
// A flat push button in the look of the monitor windows' button bar: a
// plain coloured face that changes colour under the mouse and while down,
// white caption. It is a real QAbstractButton, so keyboard use, focus and
// accessibility work as for any button.
//
// Group behaviour follows the speed-button convention the windows are
// designed around: a button with a group index other than 0 stays down
// when clicked ("down" is the checked state); buttons of one parent that
// share a group index exclude each other; clicking a button that is
// already down leaves it down, unless the group allows all buttons up, in
// which case the click raises it. The click signal is emitted either way.
#include <QAbstractButton>
#include <QColor>

class FlatButton : public QAbstractButton
{
    Q_OBJECT
public:
    explicit FlatButton(const QString &caption, QWidget *parent = nullptr);

    void setColors(const QColor &face, const QColor &underMouse, const QColor &down);
    QColor faceColor() const { return face_; }
    QColor underMouseColor() const { return underMouse_; }
    QColor downColor() const { return down_; }

    // 0 makes a plain push button that never stays down.
    void setGroupIndex(int index);
    int groupIndex() const { return groupIndex_; }
    void setAllowAllUp(bool allow) { allowAllUp_ = allow; }
    bool allowAllUp() const { return allowAllUp_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void nextCheckState() override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void raiseGroupSiblings();

    QColor face_;
    QColor underMouse_;
    QColor down_;
    int groupIndex_ = 0;
    bool allowAllUp_ = false;
    bool underMouseNow_ = false;
};
