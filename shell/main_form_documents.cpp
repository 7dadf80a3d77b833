// The document commands of the main window: New, Open, Save, Save As,
// Print, Print Setup and Exit of the File menu, the editors' own Open, the
// Reopen submenu and Window > Close All. Every editor window is made by
// CreateMDIChild.
#include "editor/input_win.h"
#include "os/readable_file.h"
#include "shell/application.h"
#include "shell/file_history.h"
#include "shell/main_form.h"

#include <QFileInfo>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QPrinter>

#include <algorithm>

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

TInputWin *TMainForm::CreateMDIChild(const QString &FileName)
{
    TInputWin *win = NewMDIChild(FileName);
    // A name without folder is looked up in the current folder. A file
    // that cannot be loaded is reported and the window stays empty: a
    // receive needs its window whatever lies in the folder.
    if (QFileInfo::exists(FileName))
        win->LoadFile(FileName);
    return win;
}

TInputWin *TMainForm::OpenMDIChild(const QString &FileName)
{
    if (!QFileInfo::exists(FileName))
        return NewMDIChild(FileName);
    // A file that is there but cannot be loaded (a FIFO, a folder, no read
    // permission, too large) is refused before any window exists, so none
    // is left under its name for a Save to write an empty file over it.
    {
        const ReadableFile probe(FileName);
        QString reason = probe.reason();
        if (probe.ok() && probe.size() > TInputWin::MaxFileSize())
            reason = TInputWin::TooLargeReason(probe.size());
        if (!reason.isEmpty()) {
            TInputWin::ShowOpenError(FileName, reason);
            return nullptr;
        }
    }
    TInputWin *win = NewMDIChild(FileName);
    // A read that fails after all (an I/O error) takes the window away.
    QString reason;
    if (!win->TryLoadFile(FileName, reason)) {
        delete win;
        TInputWin::ShowOpenError(FileName, reason);
        return nullptr;
    }
    return win;
}

TInputWin *TMainForm::NewMDIChild(const QString &FileName)
{
    // Owned by the application object, shown in the client area at the
    // window system's place for a new child window (the placement read
    // from the settings file does not apply to editors) and active.
    auto *win = new TInputWin;
    if (Application *app = Application::instance())
        app->AdoptEditor(win);
    win->setAttribute(Qt::WA_Moved, false);
    win->resize(newEditorSize(ClientArea));
    ClientArea->addSubWindow(win);
    win->show();
    ClientArea->setActiveSubWindow(win);
    win->setWindowTitle(FileName);
    // Ids are never reused within a run: a receive that remembers the id of
    // a window closed since must not find a newer window under it.
    ++WinCount;
    win->SetWinId(WinCount);
    // The editor's own Send, Receive and Open commands are the main
    // window's, as the toolbar's are.
    win->OnSendClick = [this](QObject *Sender) { SendButtClick(Sender); };
    win->OnReceiveClick = [this](QObject *Sender) { ReceiveButtClick(Sender); };
    win->OnReOpen = [this](QObject *Sender) { Reopen1Click(Sender); };
    win->ShowTransferKeys(SendKey->shortcut(), ReceiveKey->shortcut());
    // A new window follows the Font Size menu like the open ones.
    win->SetFontSize(EditorFontSize);
    return win;
}

TInputWin *TMainForm::ActiveEditor() const
{
    return qobject_cast<TInputWin *>(ClientArea->activeSubWindow());
}

QPrinter &TMainForm::printer()
{
    if (!Printer)
        Printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    return *Printer;
}

void TMainForm::FileNew()
{
    // Every child window counts, the two monitor windows included.
    CreateMDIChild(QStringLiteral("UNKNOWN") + QString::number(childWindows().size() + 1));
}

void TMainForm::FileOpen()
{
    if (const std::optional<QString> name = dialogs().openFileName(OpenDialog)) {
        // The dialog accepts names of files that do not exist: the window
        // then stays empty under that name.
        OpenDialog.fileName = *name;
        // A file that could not be opened does not enter the list.
        if (OpenMDIChild(*name))
            RecentFiles->AddFile(*name);
    }
    // Confirmed or cancelled, the folder and font size are written.
    SaveDefaults();
}

void TMainForm::FileSave()
{
    if (TInputWin *win = ActiveEditor())
        win->SaveFile(win->Caption());
}

void TMainForm::FileSaveAs()
{
    QPointer<TInputWin> win = ActiveEditor();
    if (!win)
        return;
    win->SaveFile(QString());
    // Also after a cancel: a caption naming an existing file enters the list.
    if (!win)
        return;
    const QString caption = win->Caption();
    if (QFileInfo(caption).isFile())
        RecentFiles->AddFile(caption);
}

void TMainForm::FilePrint()
{
    QPointer<TInputWin> win = ActiveEditor();
    if (!win || !dialogs().print(printer()) || !win)
        return;
    win->Print(printer());
}

void TMainForm::FilePrintSetup()
{
    dialogs().printSetup(printer());
}

void TMainForm::FileExit()
{
    close();
}

void TMainForm::Reopen1Click(QObject *Sender)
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
    TInputWin *win = qobject_cast<TInputWin *>(Sender);
    if (!win)
        win = ActiveEditor();
    if (!win)
        return;
    if (win->LoadFile(*name))
        RecentFiles->AddFile(*name);
}

void TMainForm::HistoryClick(QObject *Sender)
{
    // A file deleted since is skipped without a word; the entry stays.
    const QString name = TFileHistory::FileNameOf(Sender);
    if (!name.isEmpty() && QFileInfo::exists(name))
        OpenMDIChild(name);
}

void TMainForm::CloseAll1Click()
{
    // From the least recently focused child window to the most recent one.
    // Every changed editor is asked first, and only then does anything
    // close, so a Cancel (or a save that fails) leaves every window open.
    const QList<QMdiSubWindow *> order =
        ClientArea->subWindowList(QMdiArea::ActivationHistoryOrder);
    QList<QPointer<QMdiSubWindow>> windows(order.begin(), order.end());
    if (!ConfirmCloseEditors(windows))
        return;
    // Editors close without a second question; monitor windows refuse and
    // stay.
    for (const QPointer<QMdiSubWindow> &w : windows) {
        if (auto *editor = qobject_cast<TInputWin *>(w.data()))
            editor->CloseWithoutQuestion();
        else if (w)
            w->close();
    }
}

bool TMainForm::ConfirmCloseEditors(const QList<QPointer<QMdiSubWindow>> &windows)
{
    for (const QPointer<QMdiSubWindow> &w : windows) {
        // A signal that ends the program while a question is open ends the
        // questions too.
        if (EndingWithoutQuestions)
            return false;
        auto *editor = qobject_cast<TInputWin *>(w.data());
        if (!editor || !editor->IsChanged())
            continue;
        // The window asked about is the one in front.
        ClientArea->setActiveSubWindow(editor);
        QPointer<TInputWin> alive = editor;
        const bool mayClose = editor->ConfirmClose();
        if (alive && !mayClose)
            return false;
    }
    return !EndingWithoutQuestions;
}
