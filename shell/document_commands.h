#pragma once
// The editor windows in the main window's client area and the commands on
// them: New, Open, Save, Save As, Print and Print Setup of the File menu, the
// editors' own Open, the Reopen submenu, Window > Close All, the questions
// before anything closes, and the text kept in recovery files when the
// program ends without questions or crashes. Every editor window is made
// here (CreateMDIChild), numbered, and attached to the main window's
// handlers, which the window hands in: the commands know the client area,
// the font size and the ending flag they are given, and nothing else of the
// window.
#include "ui/dialogs.h"

#include <QKeySequence>
#include <QList>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QMdiArea;
class QMdiSubWindow;
class QObject;
class QPrinter;
class RecentFileList;
class RecoveryKeeper;
class EditorWindow;

class DocumentCommands
{
public:
    // What every editor window's own commands run (the main window's
    // handlers, as the toolbar's do) and the keys its pop-up menu shows
    // beside Send and Receive.
    struct EditorEvents {
        std::function<void(QObject *Sender)> send;
        std::function<void(QObject *Sender)> receive;
        std::function<void(QObject *Sender)> reopen;
        QKeySequence sendKey;
        QKeySequence receiveKey;
        // Every new editor window, before it is shown or loaded (the
        // Setup menu's view choices go to it there); may be empty.
        std::function<void(EditorWindow *editor)> made;
    };

    // The editor windows live in `area` and open at `fontSize` points;
    // `ending` is true once the program ends without questions. Both are
    // the main window's and outlive the commands.
    DocumentCommands(QMdiArea &area, const int &fontSize, const bool &ending, EditorEvents events);
    ~DocumentCommands();

    // The recent-files list once it exists (Open, Save As and an editor's
    // Open add to it); nullptr once it is gone.
    void setRecentFiles(RecentFileList *files) { RecentFiles = files; }

    // The Open dialog's state: filter, initial folder ("FILEDIRECTORY"), and
    // the file name it holds after a choice (empty until one was made in
    // this run).
    FileDialogOptions OpenDialog;

    // Creates an editor window captioned `FileName` in the client area (it
    // becomes the active child window), numbers it, attaches its events,
    // gives it the editor font size and loads the file if it exists.
    // A file that cannot be loaded is reported and the window stays empty.
    EditorWindow *CreateMDIChild(const QString &FileName);
    // The same for an untitled document ("UNKNOWN3" of New, "RS232
    // Receive" of a receive): never loaded, whatever file has that name,
    // and saved only under a name the user chooses.
    EditorWindow *NewDocument(const QString &Caption);
    // The same for a file the user opens (File > Open, Reopen): one that is
    // there but cannot be loaded (a FIFO, a device, a folder, no read
    // permission, too large, a read error) gets "File open error !" with
    // the reason and no window: nullptr. A name of no file gives an empty
    // window under that name.
    EditorWindow *OpenMDIChild(const QString &FileName);

    void FileNew();
    // The Open dialog and the chosen file's window; the main window writes
    // "DEFAULT" after it, confirmed or cancelled.
    void FileOpen();
    void FileSave();
    void FileSaveAs();
    void FilePrint();
    void FilePrintSetup();
    // The editor's own "&Open..." (Sender: the editor window that asks).
    void ReopenClick(QObject *Sender);
    // A Reopen submenu entry was chosen (Sender: the entry).
    void HistoryClick(QObject *Sender);
    void CloseAllClick();

    // Asks the changed editors among `windows`, in order; false at the first
    // Cancel or failed save, or once the program ends without questions
    // (nothing is closed here).
    bool ConfirmCloseEditors(const QList<QPointer<QMdiSubWindow>> &windows);
    // Child windows in the order they are closed: least recently focused
    // first.
    QList<QPointer<QMdiSubWindow>> closeOrder() const;

    // The active child window when it is an editor window, else nullptr.
    EditorWindow *ActiveEditor() const;
    // The open editor window with this WinId, or nullptr.
    EditorWindow *FindEditorByWinId(int id) const;
    // The printer of Print and Print Setup; the setup's choices stay for
    // later printing.
    QPrinter &printer();

    // The text of every changed editor into recovery files beside the
    // settings file (the program ends without questions).
    void KeepChangedText();
    // Offers the text found in recovery files to be opened in editor
    // windows (run once after start). Opened text keeps its file until it
    // is saved or discarded, so a second crash loses nothing either.
    void OfferRecovery();
    // Keeps changed text every 30 s while the program runs.
    RecoveryKeeper &recovery() { return *Recovery; }
    // The folder Save As opens in: that of the file last opened or saved.
    QString lastFolder() const;

private:
    // CreateMDIChild without loading.
    EditorWindow *NewMDIChild(const QString &FileName);
    // OpenMDIChild without the warning about NUL bytes.
    EditorWindow *LoadMDIChild(const QString &FileName);

    // A file opened or saved enters the recent-files list, if there is one.
    void Remember(const QString &FileName);

    QMdiArea &Area;
    const int &FontSize;
    const bool &Ending;
    const EditorEvents Events;
    RecentFileList *RecentFiles = nullptr;
    // The number given to the most recently created editor window.
    int WinCount = 0;
    std::unique_ptr<QPrinter> Printer;
    std::unique_ptr<RecoveryKeeper> Recovery;
};
