/*
 * Puts the editing commands behind their menu entries and gives each one the editor window that is
 * active at the moment it runs. A triggered entry runs its method under CommandGuard and then
 * UpdateItems, so the enabled states follow what the command did. Simple commands go straight to
 * the editor, while the find, go-to, renumber and compare dialogs are made once, call back through
 * std::function members and keep no editor chosen here. Renumbering and removing block numbers
 * share changeText, which holds the rules for rewriting a whole program.
 */
#include "shell/edit_commands.h"

#include "editor/compare_window.h"
#include "editor/editor_search.h"
#include "editor/editor_window.h"
#include "editor/find_replace_dialog.h"
#include "editor/go_to_dialog.h"
#include "editor/program_editor.h"
#include "editor/renumber_dialog.h"
#include "text/block_numbers.h"
#include "text/text_edits.h"
#include "ui/command_guard.h"
#include "ui/dialogs.h"

#include <QAction>
#include <QMenu>
#include <QWidget>

#include <algorithm>

// Each action in `items` and both calls in `editors` must be set, because UpdateItems uses them
// unchecked before this constructor ends. Only `note` may be empty; tell tests it. The connections
// below hold `this` but end with the action, not with this object, so this object must be there as
// long as an entry can be triggered.
EditCommands::EditCommands(QWidget &window, const EditMenuControls &items, Editors editors,
                           std::function<void(const QString &note)> note)
    : Items(items), Windows(std::move(editors)), Note(std::move(note))
{
    FindDialog = new FindReplaceDialog(&window);
    FindDialog->activeEditor = Windows.active;
    FindDialog->openEditors = Windows.open;
    FindDialog->onNote = Note;
    // F3 and Shift+F3 go on from the dialog as well as from the editor.
    FindDialog->addAction(Items.FindNextItem);
    FindDialog->addAction(Items.FindPreviousItem);
    GoTo_ = new GoToDialog(&window);
    GoTo_->onGo = [this](const QString &typed) { return GoTo(typed); };
    RenumberDialog_ = new RenumberDialog(&window);
    RenumberDialog_->onRenumber = [this](const RenumberOptions &o) { Renumber(o); };
    Compare_ = new CompareWindow(&window);
    Compare_->openEditors = Windows.open;

    // Pairs each entry with its method, so that all of them get the same guard and the same
    // refresh. A new command needs a line here and one in UpdateItems.
    const struct {
        QAction *item;
        void (EditCommands::*run)();
    } commands[] = {
        {Items.UndoItem, &EditCommands::Undo},
        {Items.RedoItem, &EditCommands::Redo},
        {Items.CutItem, &EditCommands::Cut},
        {Items.CopyItem, &EditCommands::Copy},
        {Items.PasteItem, &EditCommands::Paste},
        {Items.SelectAllItem, &EditCommands::SelectAll},
        {Items.FindItem, &EditCommands::Find},
        {Items.FindNextItem, &EditCommands::FindNext},
        {Items.FindPreviousItem, &EditCommands::FindPrevious},
        {Items.ReplaceItem, &EditCommands::Replace},
        {Items.GoToItem, &EditCommands::GoToLine},
        {Items.RenumberItem, &EditCommands::RenumberBlocks},
        {Items.RemoveNumbersItem, &EditCommands::RemoveBlockNumbers},
        {Items.CompareItem, &EditCommands::Compare},
    };
    for (const auto &c : commands) {
        // `run` is copied into the handler because the table is gone when the constructor returns.
        QObject::connect(c.item, &QAction::triggered, c.item, [this, run = c.run] {
            CommandGuard::run([&] {
                (this->*run)();
                // Reached only when the command returns normally; a first edit, for instance,
                // makes Undo available here.
                UpdateItems();
            });
        });
    }
    // Typing or switching windows changes what can act without any command having run, so the
    // states are read anew before the menu is seen.
    QObject::connect(Items.EditMenu, &QMenu::aboutToShow, Items.EditMenu,
                     [this] { UpdateItems(); });
    UpdateItems();
}

// The dialogs are children of the window, which deletes them; deleting them here as well would
// free them twice.
EditCommands::~EditCommands() = default;

void EditCommands::tell(const QString &text) const
{
    if (Note)
        Note(text);
}

void EditCommands::UpdateItems()
{
    EditorWindow *editor = Windows.active();
    // Stays null without an editor window, which turns Undo and Redo off. Those two ask the
    // document; the entries in the loop need just an active editor, so Cut is enabled even with
    // nothing selected.
    ProgramEditor *text = editor ? editor->Editor : nullptr;
    Items.UndoItem->setEnabled(text && text->isUndoAvailable());
    Items.RedoItem->setEnabled(text && text->isRedoAvailable());
    for (QAction *item :
         {Items.CutItem, Items.CopyItem, Items.PasteItem, Items.SelectAllItem, Items.FindItem,
          Items.FindNextItem, Items.FindPreviousItem, Items.ReplaceItem, Items.GoToItem,
          Items.RenumberItem, Items.RemoveNumbersItem})
        item->setEnabled(editor != nullptr);
    // Two programs, or one and a file: an open editor is enough.
    Items.CompareItem->setEnabled(!Windows.open().isEmpty());
}

void EditCommands::Undo()
{
    if (EditorWindow *editor = Windows.active()) {
        // Runs before the undo, as it does in SelectAll and changeText, so that the step is taken
        // on the text as it stands after this call. Redo, Cut, Copy and Paste do without it.
        editor->ShowReceivedLines();
        editor->Editor->undo();
    }
}

void EditCommands::Redo()
{
    if (EditorWindow *editor = Windows.active())
        editor->Editor->redo();
}

void EditCommands::Cut()
{
    if (EditorWindow *editor = Windows.active())
        editor->Editor->cut();
}

void EditCommands::Copy()
{
    if (EditorWindow *editor = Windows.active())
        editor->Editor->copy();
}

void EditCommands::Paste()
{
    if (EditorWindow *editor = Windows.active())
        editor->Editor->paste();
}

void EditCommands::SelectAll()
{
    if (EditorWindow *editor = Windows.active()) {
        editor->ShowReceivedLines();
        editor->Editor->selectAll();
    }
}

void EditCommands::Find()
{
    FindDialog->showFind();
}

void EditCommands::Replace()
{
    FindDialog->showReplace();
}

void EditCommands::FindNext()
{
    FindDialog->findNext(true);
}

void EditCommands::FindPrevious()
{
    FindDialog->findNext(false);
}

void EditCommands::GoToLine()
{
    // Tested before the dialog opens, and again in GoTo, since another window may be active by the
    // time something is typed.
    if (Windows.active())
        GoTo_->ask();
}

QString EditCommands::GoTo(const QString &typed)
{
    EditorWindow *editor = Windows.active();
    if (!editor)
        return QStringLiteral("No editor window is active");
    // The answers go from general to particular: no editor, text that is no target, a target the
    // program lacks. Typing N2040 in a program without that block gives "There is no block N2040".
    const GoToTarget target = EditorSearch::parseGoToTarget(typed);
    if (target.kind == GoToTarget::Invalid)
        return QStringLiteral("Type a line number, or N and a block number (N2040)");
    if (!EditorSearch::goTo(*editor, target)) {
        return target.kind == GoToTarget::Line
                   ? QStringLiteral("There is no line %1").arg(target.number)
                   : QStringLiteral("There is no block N%1").arg(target.number);
    }
    // Success sets an empty note; a failure goes back to the caller as text and leaves the note as
    // it was.
    tell(QString());
    editor->Editor->setFocus();
    return QString();
}

void EditCommands::RenumberBlocks()
{
    if (Windows.active())
        RenumberDialog_->ask();
}

void EditCommands::Renumber(const RenumberOptions &options)
{
    // `options` is copied into the function, and changeText adds the check for a running send, the
    // undo step and the note.
    changeText(QStringLiteral("Renumbered"),
               [options](QByteArrayView text) { return renumberBlocks(text, options); });
}

void EditCommands::RemoveBlockNumbers()
{
    changeText(QStringLiteral("Block numbers removed"),
               [](QByteArrayView text) { return removeBlockNumbers(text); });
}

void EditCommands::changeText(const QString &what,
                              const std::function<QByteArray(QByteArrayView)> &change)
{
    EditorWindow *editor = Windows.active();
    if (!editor)
        return;
    // The send walks the text by position: changing it under the send
    // would skip or repeat lines on the machine.
    if (editor->TransferState() == tsSending) {
        dialogs().message(QStringLiteral("The program is being sent: change it after the send."));
        return;
    }
    editor->ShowReceivedLines();
    ProgramEditor &text = *editor->Editor;
    // A view of the editor's own buffer, not a copy. It is taken after ShowReceivedLines, and
    // `change` and the comparison must be finished with it before replaceEdits alters the text.
    const QByteArrayView before(text.textPointer(), text.length());
    // Only what changed on each line is kept for undo, not two copies of
    // the whole program.
    TextEdits edits = TextEdits::between(before, change(before));
    // An unchanged program gets no undo step and its caret stays where it is.
    if (edits.isEmpty()) {
        tell(QStringLiteral("No block numbers to change"));
        return;
    }
    // The line is remembered, not the position, because numbers added or removed on earlier lines
    // shift every position after them.
    const int caretLine = text.lineAt(text.caretPosition());
    text.replaceEdits(std::move(edits), 0);
    // The caret goes to the start of its old line, or of the last line if there are now fewer:
    // from line index 9 in a text left with 8 lines it goes to index 7.
    text.setCaret(text.lineStart(std::min(caretLine, text.lineCount() - 1)));
    tell(what);
}

void EditCommands::Compare()
{
    // The active editor may be null here: the entry is enabled as soon as one editor is open, even
    // when another kind of window is active.
    Compare_->showFor(Windows.active());
}
