#pragma once
// Setup > "Line Numbers" and Setup > "G-code Colours": how every editor
// window shows its text. Both are on unless the settings file says
// otherwise (keys `LineNumbers` and `GCodeColours` of "DEFAULT", 1 or 0),
// apply at once to every open editor window and to each new one as it
// becomes active, and are written with "DEFAULT". The colours go only to
// windows that hold a part program (EditorWindow::HoldsPartProgram).
class EditorWindow;
class IniFile;
class QAction;
class QMdiArea;

class EditorLook
{
public:
    // The editor windows are those of `area`; the two entries are
    // checkable and are kept checked as the choices are.
    EditorLook(QMdiArea &area, QAction &lineNumbersItem, QAction &coloursItem);

    void Load(const IniFile &ini);
    void Save(IniFile &ini) const;

    // The entries' handlers: the choice follows the entry's check mark.
    void LineNumbersClick();
    void GcodeColoursClick();
    void ApplyTo(EditorWindow &editor) const;

    bool lineNumbers() const { return LineNumbers; }
    bool gcodeColours() const { return Colours; }

private:
    void ApplyToAll() const;

    QMdiArea &Area;
    QAction &LineNumbersItem;
    QAction &ColoursItem;
    bool LineNumbers = true;
    bool Colours = true;
};
