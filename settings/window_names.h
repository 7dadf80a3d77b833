#pragma once
// Window names: a window built from a design takes the design's name when
// no other window of the program has it (compared without regard to case),
// otherwise the design's name with "_1", "_2" ... appended, the smallest
// number that is free. The name doubles as the window's placement section.
#include <QString>
#include <QStringList>

class QWidget;

// The rule on its own, against the names already taken.
QString uniqueWindowName(const QString &designName, const QStringList &takenNames);

// The names of the program's windows that exist now: top-level windows and
// MDI child windows (their controls do not count). `except` is left out.
QStringList programWindowNames(const QWidget *except = nullptr);

// The rule against the program's existing windows.
QString uniqueWindowName(const QString &designName);
