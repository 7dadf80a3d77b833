#pragma once
// The Edit menu and Window > "Compare...": Undo, Redo, Cut, Copy, Paste,
// Select All, Find, Find Next and Previous, Replace, Go to Line or Block,
// Renumber Blocks and Remove Block Numbers on the active editor window,
// and the compare of two programs. The entries are the main window's
// (MainWindowLayout makes them); these commands are given them, the
// editor windows as two calls and the status panel's note, and nothing
// else of the window. An entry that cannot act (no editor window active,
// nothing to undo or redo) is disabled, so its key does nothing either.
#include <QList>
#include <QString>

#include <functional>
#include <memory>

class CompareWindow;
class EditorWindow;
class FindReplaceDialog;
class GoToDialog;
class QAction;
class QMenu;
class QWidget;
class RenumberDialog;
struct RenumberOptions;

// The entries these commands run behind.
struct EditMenuControls {
    QMenu *EditMenu = nullptr;
    QAction *UndoItem = nullptr;
    QAction *RedoItem = nullptr;
    QAction *CutItem = nullptr;
    QAction *CopyItem = nullptr;
    QAction *PasteItem = nullptr;
    QAction *SelectAllItem = nullptr;
    QAction *FindItem = nullptr;
    QAction *FindNextItem = nullptr;
    QAction *FindPreviousItem = nullptr;
    QAction *ReplaceItem = nullptr;
    QAction *GoToItem = nullptr;
    QAction *RenumberItem = nullptr;
    QAction *RemoveNumbersItem = nullptr;
    QAction *CompareItem = nullptr; // in the Window menu
};

class EditCommands
{
public:
    struct Editors {
        // The active child window when it is an editor window, else nullptr.
        std::function<EditorWindow *()> active;
        // Every open editor window, in the order they were made.
        std::function<QList<EditorWindow *>()> open;
    };

    // The dialogs are children of `window`; notes go to `note`.
    EditCommands(QWidget &window, const EditMenuControls &items, Editors editors,
                 std::function<void(const QString &note)> note);
    ~EditCommands();

    void Undo();
    void Redo();
    void Cut();
    void Copy();
    void Paste();
    void SelectAll();
    void Find();
    void FindNext();
    void FindPrevious();
    void Replace();
    void GoToLine();
    // Goes to a typed line or block in the active editor: empty when it
    // did, else why not.
    QString GoTo(const QString &typed);
    void RenumberBlocks();
    void Renumber(const RenumberOptions &options);
    void RemoveBlockNumbers();
    void Compare();

    // Enables what can act on the active editor now.
    void UpdateItems();

    FindReplaceDialog &findDialog() const { return *FindDialog; }
    GoToDialog &goToDialog() const { return *GoTo_; }
    RenumberDialog &renumberDialog() const { return *RenumberDialog_; }
    CompareWindow &compareWindow() const { return *Compare_; }

private:
    // Replaces the active editor's text with what `change` makes of it,
    // as one undo step touching only the part that differs.
    void changeText(const QString &what, const std::function<QByteArray(QByteArrayView)> &change);
    void tell(const QString &text) const;

    const EditMenuControls Items;
    const Editors Windows;
    const std::function<void(const QString &)> Note;
    FindReplaceDialog *FindDialog;
    GoToDialog *GoTo_;
    RenumberDialog *RenumberDialog_;
    CompareWindow *Compare_;
};
