#include "editor_world.h"

#include "fuzz_support.h"
#include "settings/startup_paths.h"

#include <QDir>
#include <QMdiArea>

namespace fuzzsupport
{

namespace
{

struct EditorWorld {
    ScriptedDialogs dialogs;
    StartupPaths startupPaths{scratchDir() + QStringLiteral("/kescomm")};
    QMdiArea area;
    EditorWindow *editor = nullptr;
};

// Never destroyed: Qt objects must not outlive the application object, and
// libFuzzer leaves through exit().
EditorWorld &world()
{
    static EditorWorld *w = [] {
        ensureApplication();
        // The settings file (window placement) sits in the current folder.
        QDir::setCurrent(scratchDir());
        auto *made = new EditorWorld;
        made->area.resize(1000, 700);
        made->area.show();
        made->editor = new EditorWindow;
        made->area.addSubWindow(made->editor);
        made->editor->show();
        return made;
    }();
    return *w;
}

} // namespace

EditorWindow &editorWindow()
{
    return *world().editor;
}

ScriptedDialogs &scriptedDialogs()
{
    return world().dialogs;
}

void checkNoBoxShown(const char *where)
{
    auto &shown = world().dialogs.shown;
    if (!shown.empty()) {
        const QByteArray text =
            (shown.front().kind + QStringLiteral(": ") + shown.front().text).toLatin1();
        shown.clear();
        fail(where, "no box", text);
    }
}

} // namespace fuzzsupport
