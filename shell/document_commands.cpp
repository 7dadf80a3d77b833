#include "shell/document_commands.h"

#include "editor/editor_window.h"
#include "editor/program_editor.h"
#include "os/readable_file.h"
#include "settings/startup_paths.h"
#include "shell/application.h"
#include "shell/recent_files.h"
#include "shell/recovery_files.h"

#include <QAction>
#include <QFileInfo>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QPrinter>

#include <algorithm>
#include <utility>

namespace
{

// The size a new editor window opens with: two thirds of the client area,
// never smaller than the window's design size.
QSize newEditorSize(const QMdiArea *area)
{
    const QSize room = area->viewport()->size();
    return QSize(std::max(290, room.width() * 2 / 3), std::max(207, room.height() * 2 / 3))
        .boundedTo(room.expandedTo(QSize(290, 207)));
}

} // namespace

DocumentCommands::DocumentCommands(QMdiArea &area, const int &fontSize, const bool &ending,
                                   EditorEvents events)
    : Area(area), FontSize(fontSize), Ending(ending), Events(std::move(events)),
      Recovery(std::make_unique<RecoveryKeeper>())
{
    OpenDialog.filter = QStringLiteral("Mill Files (*.fnc)|*.fnc|Lathe Files (*.fnl)|*.fnl|"
                                       "Robot Files (*.rob)|*.rob|All Files (*.*)|*.*");
}

DocumentCommands::~DocumentCommands() = default;

EditorWindow *DocumentCommands::CreateMDIChild(const QString &FileName)
{
    EditorWindow *win = NewMDIChild(FileName);
    // A name without folder is looked up in the current folder. A file
    // that cannot be loaded is reported and the window stays empty: a
    // receive needs its window whatever lies in the folder.
    if (QFileInfo::exists(FileName))
        win->LoadFile(FileName);
    return win;
}

EditorWindow *DocumentCommands::NewDocument(const QString &Caption)
{
    EditorWindow *win = NewMDIChild(Caption);
    win->SetUntitled(true);
    return win;
}

EditorWindow *DocumentCommands::OpenMDIChild(const QString &FileName)
{
    EditorWindow *win = LoadMDIChild(FileName);
    if (win && win->HasNulBytes())
        EditorWindow::NotTextWarning(FileName);
    return win;
}

EditorWindow *DocumentCommands::LoadMDIChild(const QString &FileName)
{
    if (!QFileInfo::exists(FileName))
        return NewMDIChild(FileName);
    // A file that is there but cannot be loaded (a FIFO, a folder, no read
    // permission, too large) is refused before any window exists, so none
    // is left under its name for a Save to write an empty file over it.
    {
        const ReadableFile probe(FileName);
        QString reason = probe.reason();
        if (probe.ok() && probe.size() > EditorWindow::MaxFileSize())
            reason = EditorWindow::TooLargeReason(probe.size());
        if (!reason.isEmpty()) {
            EditorWindow::ShowOpenError(FileName, reason);
            return nullptr;
        }
    }
    EditorWindow *win = NewMDIChild(FileName);
    // A read that fails after all (an I/O error) takes the window away.
    QString reason;
    if (!win->TryLoadFile(FileName, reason)) {
        delete win;
        EditorWindow::ShowOpenError(FileName, reason);
        return nullptr;
    }
    return win;
}

EditorWindow *DocumentCommands::NewMDIChild(const QString &FileName)
{
    // Owned by the application object, shown in the client area at the
    // window system's place for a new child window (the placement read
    // from the settings file does not apply to editors) and active.
    auto *win = new EditorWindow;
    if (Application *app = Application::instance())
        app->AdoptEditor(win);
    win->setAttribute(Qt::WA_Moved, false);
    if (Events.made)
        Events.made(win);
    win->resize(newEditorSize(&Area));
    Area.addSubWindow(win);
    win->show();
    Area.setActiveSubWindow(win);
    win->setWindowTitle(FileName);
    // Ids are never reused within a run: a receive that remembers the id of
    // a window closed since must not find a newer window under it.
    ++WinCount;
    win->SetWinId(WinCount);
    // The editor's own Send, Receive and Open commands are the main
    // window's, as the toolbar's are.
    win->OnSendClick = Events.send;
    win->OnReceiveClick = Events.receive;
    win->OnReOpen = Events.reopen;
    win->ShowTransferKeys(Events.sendKey, Events.receiveKey);
    // A new window follows the Font Size menu like the open ones.
    win->SetFontSize(FontSize);
    // Save As opens where the user last opened or saved a file, and a
    // name chosen there is the next one's place.
    win->LastFolder = [this] { return lastFolder(); };
    win->OnNameChosen = [this](const QString &name) { OpenDialog.fileName = name; };
    Recovery->watch(win);
    return win;
}

QString DocumentCommands::lastFolder() const
{
    const QString &last = OpenDialog.fileName;
    if (!last.isEmpty())
        return QFileInfo(last).absolutePath();
    return OpenDialog.initialDir;
}

EditorWindow *DocumentCommands::ActiveEditor() const
{
    return qobject_cast<EditorWindow *>(Area.activeSubWindow());
}

QPrinter &DocumentCommands::printer()
{
    if (!Printer)
        Printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    return *Printer;
}

void DocumentCommands::FileNew()
{
    // Every child window counts, the two monitor windows included.
    NewDocument(QStringLiteral("UNKNOWN") + QString::number(Area.subWindowList().size() + 1));
}

void DocumentCommands::FileOpen()
{
    if (const std::optional<QString> name = dialogs().openFileName(OpenDialog)) {
        // The dialog accepts names of files that do not exist: the window
        // then stays empty under that name.
        OpenDialog.fileName = *name;
        // A file that could not be opened does not enter the list.
        if (OpenMDIChild(*name))
            Remember(*name);
    }
}

void DocumentCommands::Remember(const QString &FileName)
{
    if (RecentFiles)
        RecentFiles->AddFile(FileName);
}

void DocumentCommands::FileSave()
{
    EditorWindow *win = ActiveEditor();
    if (!win)
        return;
    // A window with no file of its own is saved as Save As saves it.
    if (win->IsUntitled())
        FileSaveAs();
    else
        win->SaveFile(win->Caption());
}

void DocumentCommands::FileSaveAs()
{
    QPointer<EditorWindow> win = ActiveEditor();
    if (!win)
        return;
    win->SaveFile(QString());
    // Also after a cancel: a caption naming an existing file enters the list.
    if (!win)
        return;
    const QString caption = win->Caption();
    if (QFileInfo(caption).isFile())
        Remember(caption);
}

void DocumentCommands::FilePrint()
{
    QPointer<EditorWindow> win = ActiveEditor();
    if (!win || !dialogs().print(printer()) || !win)
        return;
    win->Print(printer());
}

void DocumentCommands::FilePrintSetup()
{
    dialogs().printSetup(printer());
}

void DocumentCommands::ReopenClick(QObject *Sender)
{
    const std::optional<QString> name = dialogs().openFileName(OpenDialog);
    if (!name)
        return;
    // The choice counts for the next "FILEDIRECTORY" written.
    OpenDialog.fileName = *name;
    // A missing file changes nothing; one that is there but cannot be
    // loaded (a FIFO, a folder...) is refused with its reason by LoadFile.
    if (!QFileInfo::exists(*name))
        return;
    // Opening an editor's popup makes it the active child window; the
    // editor that asked is the one meant.
    EditorWindow *win = qobject_cast<EditorWindow *>(Sender);
    if (!win)
        win = ActiveEditor();
    if (!win)
        return;
    if (win->LoadFile(*name))
        Remember(*name);
}

void DocumentCommands::HistoryClick(QObject *Sender)
{
    // A file deleted since is skipped without a word; the entry stays.
    const QString name = RecentFileList::FileNameOf(Sender);
    if (!name.isEmpty() && QFileInfo::exists(name))
        OpenMDIChild(name);
}

void DocumentCommands::CloseAllClick()
{
    // From the least recently focused child window to the most recent one.
    // Every changed editor is asked first, and only then does anything
    // close, so a Cancel (or a save that fails) leaves every window open.
    const QList<QPointer<QMdiSubWindow>> windows = closeOrder();
    if (!ConfirmCloseEditors(windows))
        return;
    // Editors close without a second question; monitor windows refuse and
    // stay.
    for (const QPointer<QMdiSubWindow> &w : windows) {
        if (auto *editor = qobject_cast<EditorWindow *>(w.data()))
            editor->CloseWithoutQuestion();
        else if (w)
            w->close();
    }
}

bool DocumentCommands::ConfirmCloseEditors(const QList<QPointer<QMdiSubWindow>> &windows)
{
    for (const QPointer<QMdiSubWindow> &w : windows) {
        // A signal that ends the program while a question is open ends the
        // questions too.
        if (Ending)
            return false;
        auto *editor = qobject_cast<EditorWindow *>(w.data());
        if (!editor || !editor->IsChanged())
            continue;
        // The window asked about is the one in front.
        Area.setActiveSubWindow(editor);
        QPointer<EditorWindow> alive = editor;
        const bool mayClose = editor->ConfirmClose();
        if (alive && !mayClose)
            return false;
    }
    return !Ending;
}

EditorWindow *DocumentCommands::FindEditorByWinId(int id) const
{
    for (QMdiSubWindow *child : Area.subWindowList(QMdiArea::CreationOrder)) {
        auto *editor = qobject_cast<EditorWindow *>(child);
        if (editor && !editor->isHidden() && editor->WinId() == id)
            return editor;
    }
    return nullptr;
}

QList<QPointer<QMdiSubWindow>> DocumentCommands::closeOrder() const
{
    const QList<QMdiSubWindow *> order = Area.subWindowList(QMdiArea::ActivationHistoryOrder);
    return QList<QPointer<QMdiSubWindow>>(order.begin(), order.end());
}

void DocumentCommands::KeepChangedText()
{
    // Nobody is there to answer a box: what cannot be written is lost
    // either way, and the shut-down goes on. What the last periodic keep
    // wrote is written again only where the text moved on since.
    Recovery->keepChanged();
    Recovery->holdFiles();
}

void DocumentCommands::OfferRecovery()
{
    RecoveryFiles files(GetIniFileName());
    const QList<RecoveryFiles::Entry> found = files.found();
    if (found.isEmpty())
        return;
    const QString text =
        QStringLiteral("The program was ended with text not saved in %1 window(s); it was "
                       "kept in recovery files in %2.\n\nOpen it in editor windows now?\n"
                       "(No deletes the recovery files, Cancel keeps them for the next start.)")
            .arg(found.size())
            .arg(QFileInfo(files.indexPath()).absolutePath());
    switch (dialogs().confirmYesNoCancel(text)) {
    case DialogAnswer::Yes:
        for (const RecoveryFiles::Entry &e : found) {
            EditorWindow *win = LoadMDIChild(e.path);
            if (!win)
                continue;
            // Under its own name again, and changed: it is not saved there.
            // The file stays until the text is saved or discarded.
            win->setWindowTitle(e.caption);
            win->SetUntitled(e.untitled);
            win->Editor->setChanged(true);
            Recovery->adopt(win, e);
        }
        break;
    case DialogAnswer::No:
        files.remove(found);
        break;
    default:
        break;
    }
}
