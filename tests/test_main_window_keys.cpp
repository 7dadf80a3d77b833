#include "editor/editor_window.h"
#include "editor/program_editor.h"
#include "support/main_window_fixture.h"
#include "support/named.h"
#include "support/wait.h"

#include <QAction>
#include <QMdiArea>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using testsupport::named;

using testsupport::MainWindowFixture;

namespace
{

class MainWindowKeys : public MainWindowFixture
{
protected:
    // The main window active with an editor that has the keyboard focus,
    // as when a user is typing a program.
    EditorWindow *typingInAnEditor()
    {
        start();
        MainWindow *form = mainForm();
        form->FileNew();
        EditorWindow *win = form->documents().ActiveEditor();
        form->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(form));
        win->Editor->setFocus();
        return win;
    }
};

struct Key {
    const char *action;
    QKeySequence key;
};
const Key commandKeys[] = {
    {"FileNewItem", QKeySequence(Qt::CTRL | Qt::Key_N)},
    {"FileOpenItem", QKeySequence(Qt::CTRL | Qt::Key_O)},
    {"FileSaveItem", QKeySequence(Qt::CTRL | Qt::Key_S)},
    {"FileSaveAsItem", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)},
    {"FilePrintItem", QKeySequence(Qt::CTRL | Qt::Key_P)},
    {"FileExitItem", QKeySequence(Qt::CTRL | Qt::Key_Q)},
    {"SendKey", QKeySequence(Qt::Key_F5)},
    {"SendOneKey", QKeySequence(Qt::Key_F6)},
    {"ReceiveKey", QKeySequence(Qt::Key_F7)},
    {"StopKey", QKeySequence(Qt::Key_F8)},
};

void press(QWidget *w, const QKeySequence &key)
{
    const QKeyCombination k = key[0];
    QTest::keyClick(w, k.key(), k.keyboardModifiers());
}

} // namespace

TEST_F(MainWindowKeys, EachKeyReachesItsCommandWhileAnEditorHasTheFocus)
{
    EditorWindow *win = typingInAnEditor();
    for (const Key &k : commandKeys) {
        auto *action = find<QAction>(k.action);
        ASSERT_NE(action, nullptr) << k.action;
        EXPECT_EQ(action->shortcut(), k.key) << k.action;
        // Only the key is under test here, not the command behind it.
        QObject::disconnect(action, &QAction::triggered, nullptr, nullptr);
        QSignalSpy triggered(action, &QAction::triggered);
        const QByteArray textBefore = win->Editor->allBytes();
        press(win->Editor, k.key);
        // Taken by the editor control (one of its own keys) or by two
        // bindings at once, the key would not trigger the action.
        EXPECT_EQ(triggered.count(), 1) << k.action;
        EXPECT_EQ(win->Editor->allBytes(), textBefore) << k.action;
    }
}

TEST_F(MainWindowKeys, TheDocumentKeysStandBesideTheirMenuEntries)
{
    start();
    for (const Key &k : commandKeys) {
        auto *action = find<QAction>(k.action);
        ASSERT_NE(action, nullptr);
        if (QString(k.action).startsWith("File")) {
            // Entries of the File menu show their shortcut.
            EXPECT_TRUE(named<QMenu>(mainForm(), "FileMenu")->actions().contains(action))
                << k.action;
            EXPECT_EQ(action->shortcutContext(), Qt::WindowShortcut);
        }
    }
    mainForm()->FileNew();
    EditorWindow *win = mainForm()->documents().ActiveEditor();
    EXPECT_EQ(win->SendItem->shortcut(), QKeySequence(Qt::Key_F5));
    EXPECT_EQ(win->ReceiveItem->shortcut(), QKeySequence(Qt::Key_F7));
    EXPECT_TRUE(win->SendItem->isShortcutVisibleInContextMenu());
    // The texts are the design's; only the key is added beside them.
    EXPECT_EQ(win->SendItem->text(), "&Send ---> RS232  ");
}

TEST_F(MainWindowKeys, TransferKeysDoWhatTheirButtonsDo)
{
    EditorWindow *win = typingInAnEditor();
    // Receive with an editor active asks where to put the data; the
    // scripted box answers Cancel.
    press(win->Editor, QKeySequence(Qt::Key_F7));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !dialogs.texts("yesnocancel").isEmpty(); }));
    EXPECT_EQ(dialogs.texts("yesnocancel"), QStringList{"Receive data into active editor ?"});

    // With a monitor window active there is no editor to send.
    named<QMdiArea>(mainForm(), "ClientArea")
        ->setActiveSubWindow(named<QMdiArea>(mainForm(), "ClientArea")
                                 ->subWindowList(QMdiArea::CreationOrder)
                                 .first());
    ASSERT_EQ(mainForm()->documents().ActiveEditor(), nullptr);
    press(named<QMdiArea>(mainForm(), "ClientArea")->activeSubWindow(), QKeySequence(Qt::Key_F5));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !dialogs.texts("message").isEmpty(); }));
    EXPECT_EQ(dialogs.texts("message"), QStringList{"Please open a file to send !"});
}
