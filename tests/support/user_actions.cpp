#include "user_actions.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QCheckBox>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>

namespace testsupport
{

void mouseClick(QAbstractButton *button)
{
    // A radio button or check box takes clicks on its mark and caption,
    // not on the empty width beside a short caption: aim at the mark.
    QPointF at = QRectF(button->rect()).center();
    QStyleOptionButton option;
    option.initFrom(button);
    if (qobject_cast<QRadioButton *>(button))
        at = QRectF(
                 button->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, button))
                 .center();
    else if (qobject_cast<QCheckBox *>(button))
        at = QRectF(button->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, button))
                 .center();
    const QPointF global = button->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(button, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(button, &release);
}

bool accessibleAction(QWidget *widget, const QString &action)
{
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(widget);
    if (!face || !face->actionInterface())
        return false;
    QAccessibleActionInterface *actions = face->actionInterface();
    if (!actions->actionNames().contains(action))
        return false;
    actions->doAction(action);
    // Whatever the action posted runs before the caller looks.
    QCoreApplication::processEvents();
    return true;
}

} // namespace testsupport
