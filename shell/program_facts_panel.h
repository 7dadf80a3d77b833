#pragma once
// The status panel's facts of the active editor's program: its size, its
// lines, its program number and the tools it calls ("12,345 bytes, 512
// lines, O1234, tools T1 T2 T12"). Looked at again when another window
// becomes active and once a second while the text moves on; a text that
// did not move costs nothing (ProgramEditor::revision).
#include "text/program_facts.h"

#include <QObject>
#include <QPointer>

class EditorWindow;
class QLabel;
class QMdiArea;
class QTimer;

class ProgramFactsPanel : public QObject
{
    Q_OBJECT
public:
    ProgramFactsPanel(QMdiArea &area, QLabel &panel);

    // Shows the active editor's facts now, if its text moved on.
    void Update();
    // The facts as the panel words them.
    static QString Describe(const ProgramFacts &facts);

private:
    QMdiArea &Area;
    QLabel &Panel;
    QTimer *Tick;
    QPointer<EditorWindow> Shown;
    quint64 ShownRevision = 0;
    qsizetype ShownLength = -1;
};
