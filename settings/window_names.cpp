/*
 * Gathers the names of the existing windows afresh on each request and tests candidates against
 * them; nothing is reserved, so a name counts as taken only once a window carries it.
 */
#include "settings/window_names.h"

#include <QApplication>
#include <QMdiSubWindow>
#include <QWidget>

QString uniqueWindowName(const QString &designName, const QStringList &takenNames)
{
    if (!takenNames.contains(designName, Qt::CaseInsensitive))
        return designName;
    // With "Edit" and "edit_1" taken, 1 is refused and "Edit_2" is returned.
    for (int n = 1;; ++n) {
        QString candidate = QStringLiteral("%1_%2").arg(designName).arg(n);
        if (!takenNames.contains(candidate, Qt::CaseInsensitive))
            return candidate;
    }
}

QStringList programWindowNames(const QWidget *except)
{
    QStringList names;
    const auto widgets = QApplication::allWidgets();
    for (const QWidget *w : widgets) {
        if (w == except || w->objectName().isEmpty())
            continue;
        // An MDI child inside its area is not a top-level widget, so isWindow() alone would miss
        // it.
        if (w->isWindow() || qobject_cast<const QMdiSubWindow *>(w))
            names << w->objectName();
    }
    return names;
}

QString uniqueWindowName(const QString &designName)
{
    // No window is excepted: one already bearing designName makes the result a numbered name.
    return uniqueWindowName(designName, programWindowNames());
}
