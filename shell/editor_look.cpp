/*
 * Holds two display choices and brings the editor windows into line with them. A choice changes by
 * a click on its entry or by Load, and both end in ApplyToAll; a window that becomes active later
 * gets the choices through ApplyTo. The members are what counts and is saved, and the check marks
 * are kept equal to them.
 */
#include "shell/editor_look.h"

#include "editor/editor_window.h"
#include "editor/program_editor.h"
#include "os/ini_file.h"
#include "ui/command_guard.h"

#include <QAction>
#include <QMdiArea>
#include <QMdiSubWindow>

namespace
{

const QString defaultSection = QStringLiteral("DEFAULT");
const QString lineNumbersKey = QStringLiteral("LineNumbers");
const QString coloursKey = QStringLiteral("GCodeColours");

} // namespace

EditorLook::EditorLook(QMdiArea &area, QAction &lineNumbersItem, QAction &coloursItem)
    : Area(area), LineNumbersItem(lineNumbersItem), ColoursItem(coloursItem)
{
    LineNumbersItem.setCheckable(true);
    ColoursItem.setCheckable(true);
    LineNumbersItem.setChecked(LineNumbers);
    ColoursItem.setChecked(Colours);
    // `triggered` comes from the user's click and not from setChecked, so the setChecked calls
    // here and in Load do not run the click handlers.
    QObject::connect(&LineNumbersItem, &QAction::triggered, &LineNumbersItem,
                     [this] { CommandGuard::run([this] { LineNumbersClick(); }); });
    QObject::connect(&ColoursItem, &QAction::triggered, &ColoursItem,
                     [this] { CommandGuard::run([this] { GcodeColoursClick(); }); });
    // A new editor window becomes active before its file is loaded, so it
    // is loaded into the kind of document the choice wants.
    QObject::connect(&Area, &QMdiArea::subWindowActivated, &Area, [this](QMdiSubWindow *w) {
        // The cast gives null for other kinds of window, and for the null that Qt sends when no
        // window is active any more.
        if (auto *editor = qobject_cast<EditorWindow *>(w))
            ApplyTo(*editor);
    });
}

void EditorLook::Load(const IniFile &ini)
{
    // Anything but 0 is on: a broken value keeps the default.
    LineNumbers = ini.readInteger(defaultSection, lineNumbersKey, 1) != 0;
    // A missing key reads as 1, so a new settings file starts with both choices on.
    Colours = ini.readInteger(defaultSection, coloursKey, 1) != 0;
    LineNumbersItem.setChecked(LineNumbers);
    ColoursItem.setChecked(Colours);
    // Needed because setChecked above triggers nothing: windows already open would keep their old
    // look.
    ApplyToAll();
}

void EditorLook::Save(IniFile &ini) const
{
    ini.writeInteger(defaultSection, lineNumbersKey, LineNumbers ? 1 : 0);
    ini.writeInteger(defaultSection, coloursKey, Colours ? 1 : 0);
}

void EditorLook::LineNumbersClick()
{
    LineNumbers = LineNumbersItem.isChecked();
    ApplyToAll();
}

void EditorLook::GcodeColoursClick()
{
    Colours = ColoursItem.isChecked();
    ApplyToAll();
}

void EditorLook::ApplyTo(EditorWindow &editor) const
{
    // Activation happens at every switch of windows, so a setter is called only where the window
    // differs from the choice.
    if (editor.Editor->lineNumbersShown() != LineNumbers)
        editor.Editor->setLineNumbersShown(LineNumbers);
    if (editor.GcodeColoursWanted() != Colours)
        editor.SetGcodeColoursWanted(Colours);
}

void EditorLook::ApplyToAll() const
{
    for (QMdiSubWindow *w : Area.subWindowList()) {
        if (auto *editor = qobject_cast<EditorWindow *>(w))
            ApplyTo(*editor);
    }
}
