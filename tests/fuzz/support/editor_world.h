#pragma once
// One editor window for a whole fuzz run, in a shown document area, with
// scripted dialogs (a box shown where none should be is a finding) and the
// settings file in the scratch folder.
#include "doubles/scripted_dialogs.h"
#include "editor/editor_window.h"

namespace fuzzsupport
{

EditorWindow &editorWindow();
ScriptedDialogs &scriptedDialogs();
// Fails the run when any box or dialog was shown since the last call.
void checkNoBoxShown(const char *where);

} // namespace fuzzsupport
