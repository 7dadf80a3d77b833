/*
 * Describes the current editor's program in a label. A one-second timer and a change of subwindow
 * both lead to Update, which compares the editor, revision and length with those last shown. Only
 * when one differs does it compute the facts from the whole text and have Describe word them.
 */
#include "shell/program_facts_panel.h"

#include "editor/editor_window.h"
#include "editor/program_editor.h"
#include "ui/command_guard.h"

#include <QLabel>
#include <QLocale>
#include <QMdiArea>
#include <QTimer>

namespace
{

// Tools named at most; a program with more says how many.
constexpr int kToolsShown = 12;

} // namespace

// The label is the QObject parent, so this object and its timer are deleted with it.
ProgramFactsPanel::ProgramFactsPanel(QMdiArea &area, QLabel &panel)
    : QObject(&panel), Area(area), Panel(panel)
{
    Tick = new QTimer(this);
    Tick->setInterval(1000);
    connect(Tick, &QTimer::timeout, this, [this] { CommandGuard::run([this] { Update(); }); });
    Tick->start();
    connect(&Area, &QMdiArea::subWindowActivated, this,
            [this] { CommandGuard::run([this] { Update(); }); });
}

QString ProgramFactsPanel::Describe(const ProgramFacts &facts)
{
    // The C locale keeps the figures the same whatever the system's language.
    const QLocale c = QLocale::c();
    QString text = QStringLiteral("%1 bytes, %2 lines")
                       .arg(c.toString(qlonglong(facts.size)), c.toString(qlonglong(facts.lines)));
    if (!facts.programNumber.isEmpty())
        text += QStringLiteral(", ") + facts.programNumber;
    if (!facts.tools.isEmpty()) {
        QStringList tools;
        for (qsizetype i = 0; i < facts.tools.size() && i < kToolsShown; ++i)
            tools << QString::fromLatin1(facts.tools[i]);
        text += QStringLiteral(", tools ") + tools.join(QLatin1Char(' '));
        // With 15 tools the first 12 are named, then "(15 in all)"; exactly 12 get no count.
        if (facts.tools.size() > kToolsShown)
            text += QStringLiteral(" (%1 in all)").arg(facts.tools.size());
    }
    return text;
}

void ProgramFactsPanel::Update()
{
    auto *editor = qobject_cast<EditorWindow *>(Area.currentSubWindow());
    if (!editor) {
        // Forgetting the editor makes the next one be described even if its text did not move.
        Shown = nullptr;
        Panel.clear();
        return;
    }
    ProgramEditor &text = *editor->Editor;
    // Shown turns null when its editor is deleted, so a new editor at the same address cannot
    // match it.
    if (editor == Shown && text.revision() == ShownRevision && text.length() == ShownLength)
        return;
    Shown = editor;
    ShownRevision = text.revision();
    ShownLength = text.length();
    // The whole of it as a tip, where a narrow window cuts the line.
    const QString facts = Describe(programFacts(QByteArrayView(text.textPointer(), text.length())));
    Panel.setText(facts);
    Panel.setToolTip(facts);
}
