#pragma once
// What a user, or the tools acting for one, does to a control.
#include <QString>

class QAbstractButton;
class QWidget;

namespace testsupport
{

// A left click with the mouse on the button (the middle of it; the mark of
// a radio button or check box): press and release delivered to it as the
// window system would.
void mouseClick(QAbstractButton *button);

// Runs the named action ("Press", "Toggle") of the widget through Qt's
// accessibility interface, as a screen reader or UI automation does; false
// when the widget does not offer that action.
bool accessibleAction(QWidget *widget, const QString &action);

} // namespace testsupport
