#include "editor/editor_window.h"

#include "editor/program_editor.h"
#include "os/grid_pacer.h"
#include "os/readable_file.h"
#include "settings/window_names.h"
#include "settings/window_placement.h"
#include "text/program_kind.h"
#include "text/program_text.h"
#include "ui/command_guard.h"

#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMdiArea>
#include <QMenu>
#include <QPrinter>
#include <QSaveFile>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <utility>

namespace
{

constexpr qsizetype kChunk = 1 << 20;

// The read and write buffers fit the text: most part programs are a few
// kilobytes, and a buffer of the full chunk for each of them cost every
// load and save three megabytes to map, touch and give back.
qsizetype chunkFor(qsizetype textSize)
{
    return std::clamp<qsizetype>(textSize, 4096, kChunk);
}

// Restores the normal cursor however the load ends.
struct BusyCursor {
    BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor &) = delete;
    BusyCursor &operator=(const BusyCursor &) = delete;
};

bool hasWritePermission(const QFileInfo &info)
{
    // Judged by the mode bits, so a read-only program stays protected even
    // when the program runs as root (a rename would replace it regardless).
    const QFile::Permissions write = QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
    return (info.permissions() & write) != 0;
}

} // namespace

EditorWindow::EditorWindow(QWidget *parent) : QMdiSubWindow(parent)
{
    setObjectName(uniqueWindowName(QStringLiteral("InputWin")));
    setAttribute(Qt::WA_DeleteOnClose); // closing destroys the window at once
    setWindowTitle(QStringLiteral("Input Window"));
    resize(290, 207);

    Editor = new ProgramEditor(this);
    Editor->setObjectName(QStringLiteral("Editor"));
    Editor->setContextMenuPolicy(Qt::CustomContextMenu);
    setWidget(Editor);

    PopUp = new QMenu(this);
    PopUp->setObjectName(QStringLiteral("PopUp"));
    const auto item = [this](const char *name, const QString &caption,
                             std::function<void()> action) {
        QAction *a = PopUp->addAction(caption);
        a->setObjectName(QLatin1String(name));
        connect(a, &QAction::triggered, this,
                [action = std::move(action)] { CommandGuard::run(action); });
        return a;
    };
    OpenItem = item("Reopenafile1", QStringLiteral("&Open..."), [this] {
        if (OnReOpen)
            OnReOpen(this);
    });
    SaveItem = item("SaveFile1", QStringLiteral("&Save"), [this] { SaveFile(Caption()); });
    ClearItem = item("Cleareditor1", QStringLiteral("Clear editor"), [this] {
        ShowReceivedLines();
        Editor->clearText();
    });
    CopyItem = item("Copy1", QStringLiteral("&Copy"), [this] { Editor->copy(); });
    PasteItem = item("Paste1", QStringLiteral("&Paste"), [this] { Editor->paste(); });
    SendItem = item("SendtoRS2321", QStringLiteral("&Send ---> RS232  "), [this] {
        if (OnSendClick)
            OnSendClick(this);
    });
    ReceiveItem = item("ReceiveRS2321", QStringLiteral("&Receive <--- RS232"), [this] {
        if (OnReceiveClick)
            OnReceiveClick(this);
    });
    connect(Editor, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { CommandGuard::run([&] { PopUpPopup(pos); }); });

    Timer = new QTimer(this);
    Timer->setObjectName(QStringLiteral("Timer"));
    Timer->setInterval(3000);
    connect(Timer, &QTimer::timeout, this, [this] { CommandGuard::run([this] { TimerTimer(); }); });
    ShowPacer = std::make_unique<GridPacer>(
        ShowInterval, [this] { CommandGuard::run([this] { ShowReceivedLines(); }); });

    SaveDialog.title = QStringLiteral("Save As");
    SaveDialog.filter =
        QStringLiteral("Mill Files (*.fnc)|*.fnc|Lathe Files (*.fnl)|*.fnl|All Files (*.*)|*.*");
    SaveDialog.defaultSuffix = QStringLiteral("fnc");

    // The "*" of a changed window follows the text.
    connect(Editor, &ProgramEditor::changedChanged, this, [this] { showTitle(); });

    SetTransferState(tsIdle);
    FormCreate();

    Placement = new WindowPlacement(this);
    Placement->setObjectName(QStringLiteral("Pos_size1"));
    Placement->Loaded();
}

EditorWindow::~EditorWindow()
{
    // The placement is written while the window is still whole.
    delete Placement;
    Placement = nullptr;
}

void EditorWindow::SetGcodeColoursWanted(bool wanted)
{
    ColoursWanted_ = wanted;
    Editor->setGcodeColours(wanted && PartProgram_);
}

void EditorWindow::FormCreate()
{
    PendingLine.clear();
}

void EditorWindow::showEvent(QShowEvent *event)
{
    QMdiSubWindow::showEvent(event);
    Editor->updateWrap();
}

bool EditorWindow::event(QEvent *event)
{
    // A title set from outside (the main window names its new windows that
    // way) is the new caption; the mark is put back in front of it.
    if (event->type() == QEvent::WindowTitleChange && !showingTitle_) {
        Caption_ = windowTitle();
        if (IsChanged())
            showTitle();
    }
    return QMdiSubWindow::event(event);
}

void EditorWindow::showTitle()
{
    titleMarked_ = IsChanged();
    const QString title = titleMarked_ ? QLatin1Char('*') + Caption_ : Caption_;
    if (title == windowTitle())
        return;
    showingTitle_ = true;
    setWindowTitle(title);
    showingTitle_ = false;
}

bool EditorWindow::IsChanged() const
{
    // The title is set once before the text area exists.
    return Editor && (Editor->isChanged() || !PendingLine.isEmpty() || !Unshown.isEmpty());
}

bool EditorWindow::ConfirmClose()
{
    if (!IsChanged())
        return true;
    switch (dialogs().confirmYesNoCancel(QStringLiteral("Save changes to ") + Caption_ +
                                         QLatin1Char('?'))) {
    case DialogAnswer::Yes:
        // A received line still waiting for its line end goes with it.
        TimerTimer();
        return SaveFile(Caption_);
    case DialogAnswer::No:
        return true;
    default:
        return false;
    }
}

void EditorWindow::CloseWithoutQuestion()
{
    closeAnswered_ = true;
    close();
    closeAnswered_ = false;
}

void EditorWindow::closeEvent(QCloseEvent *event)
{
    if (!closeAnswered_ && !ConfirmClose()) {
        event->ignore();
        return;
    }
    QMdiSubWindow::closeEvent(event);
}

void EditorWindow::PopUpPopup(const QPoint &pos)
{
    // Opening the menu brings this window to the front, so the commands the
    // main window runs for it ("&Open...") act on the active child window.
    if (QMdiArea *area = mdiArea())
        area->setActiveSubWindow(this);
    PopUp->popup(Editor->mapToGlobal(pos));
}

int EditorWindow::NumberOfChars() const
{
    // The text holds no LF, so every line end is exactly one CR.
    const qsizetype chars = Editor->length() - (Editor->lineCount() - 1) + UnshownChars;
    return chars > INT_MAX ? INT_MAX : int(chars);
}

QByteArray EditorWindow::Text() const
{
    // Lines waiting for their batch are part of the text already.
    const_cast<EditorWindow *>(this)->ShowReceivedLines();
    return Editor->allBytes();
}

void EditorWindow::SetText(const QByteArray &text)
{
    ShowReceivedLines();
    QByteArray crText = text;
    crText.replace("\r\n", "\r");
    crText.replace('\n', '\r');
    // Like a load: no step to undo, and the text counts as saved.
    Editor->setTextUnrecorded(crText.constData(), crText.size());
    SendPosition = 0;
    SendLine = 0;
}

void EditorWindow::SetFontSize(int points)
{
    Editor->setFontPointSize(points);
}

void EditorWindow::SetTextSize(int points)
{
    SetFontSize(points);
}

int EditorWindow::FontSize() const
{
    return Editor->fontPointSize();
}

void EditorWindow::Print(QPrinter &printer)
{
    ShowReceivedLines();
    printer.setDocName(Caption());
    Editor->printText(printer);
}

// --- files ---------------------------------------------------------------

qint64 EditorWindow::MaxFileSize()
{
    // Positions and counts are 32-bit, and the text gets a line end more.
    return INT_MAX - 2;
}

QString EditorWindow::TooLargeReason(qint64 size)
{
    return QStringLiteral("is too large for an editor window (%1 MB; at most %2 MB)")
        .arg(size / (1024 * 1024))
        .arg(MaxFileSize() / (1024 * 1024));
}

void EditorWindow::ShowOpenError(const QString &name, const QString &reason)
{
    dialogs().message(QStringLiteral("File open error !"), name + QStringLiteral(": ") + reason);
}

void EditorWindow::NotTextWarning(const QString &name)
{
    dialogs().message(name + QStringLiteral(" contains NUL bytes and is not a text program; "
                                            "saving it may change it."));
}

bool EditorWindow::LoadFile(const QString &name)
{
    if (name.isEmpty() || !QFileInfo::exists(name))
        return true;
    QString reason;
    if (TryLoadFile(name, reason)) {
        if (HasNulBytes_)
            NotTextWarning(name);
        return true;
    }
    ShowOpenError(name, reason);
    return false;
}

bool EditorWindow::TryLoadFile(const QString &name, QString &reason)
{
    // Looked at before anything changes: a FIFO, device or folder is
    // refused without being read, and so is a file too large to hold.
    ReadableFile file(name);
    if (!file.ok()) {
        reason = file.reason();
        return false;
    }
    if (file.size() > MaxFileSize()) {
        reason = TooLargeReason(file.size());
        return false;
    }
    BusyCursor busy;
    // Received lines waiting for their batch belong to the text kept
    // should the load fail.
    ShowReceivedLines();
    // Wrapping is switched off while the text goes in: on, the control
    // would wrap every appended chunk at once.
    Editor->setWordWrapWanted(false);
    // A name that tells what the file is chooses the kind of document
    // before the text goes in: one without style bytes for a file that is
    // no program, so it costs no more than its text.
    const ProgramKind kind = programKindOfName(name);
    if (kind != ProgramKind::ByContent)
        Editor->setGcodeColours(ColoursWanted_ && kind == ProgramKind::PartProgram);
    // The text goes into a document of its own, so a read that fails half
    // way leaves the window with the text it had.
    Editor->beginReplace();
    bool ok = false;
    FileTextReader reader;
    try {
        ok = readFileInto(file.release(), reader, reason);
    } catch (const std::bad_alloc &) {
        reason = QStringLiteral("not enough memory to hold it");
        ok = false;
    }
    if (ok) {
        Editor->commitReplace();
        Editor->setCaret(0);
        Editor->setChanged(false);
        setWindowTitle(name);
        LineEnds_ = reader.lineEnds();
        HasNulBytes_ = reader.sawNul();
        Untitled_ = false;
        SendPosition = 0;
        SendLine = 0;
        PartProgram_ = isPartProgram(name, QByteArrayView(Editor->bytes(0, 4096)));
    } else {
        Editor->abortReplace();
    }
    Editor->setGcodeColours(ColoursWanted_ && PartProgram_);
    Editor->setWordWrapWanted(true);
    return ok;
}

bool EditorWindow::readFileInto(int fd, FileTextReader &reader, QString &reason)
{
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        reason = file.errorString();
        return false;
    }
    Editor->reserve(qsizetype(file.size()) + 1);
    // One more byte than the size, so that a file read whole ends on a
    // read that returns nothing; a file that grows meanwhile takes more
    // rounds.
    const qsizetype chunk = chunkFor(qsizetype(file.size()) + 1);
    QByteArray in(chunk, Qt::Uninitialized);
    QByteArray out;
    out.reserve(chunk + 1);
    const auto outOfMemory = [this, &reason] {
        if (Editor->takeStatusOk())
            return false;
        reason = QStringLiteral("not enough memory to hold it");
        return true;
    };
    for (;;) {
        const qint64 n = file.read(in.data(), in.size());
        if (n < 0) {
            reason = file.errorString();
            return false;
        }
        if (n == 0)
            break;
        // Positions are 32-bit: a file that grew past the limit while it
        // was read is refused as one found too large at the start.
        if (Editor->length() + n > MaxFileSize()) {
            reason = QStringLiteral("is too large for an editor window");
            return false;
        }
        out.clear();
        reader.feed(in.constData(), n, out);
        Editor->appendRaw(out);
        if (outOfMemory())
            return false;
    }
    out.clear();
    reader.finish(out);
    Editor->appendRaw(out);
    return !outOfMemory();
}

QString EditorWindow::SuggestedName() const
{
    const_cast<EditorWindow *>(this)->ShowReceivedLines();
    QString name = programNumber(Editor->textPointer(), Editor->length());
    if (name.isEmpty())
        name = Caption_;
    // The first extension the filter offers ("Mill Files (*.fnc)|*.fnc|...").
    const QStringList parts = SaveDialog.filter.split(QLatin1Char('|'));
    for (qsizetype i = 1; i < parts.size(); i += 2) {
        const QString pattern = parts[i].split(QLatin1Char(';')).constFirst().trimmed();
        if (pattern.startsWith(QLatin1String("*.")) && pattern != QLatin1String("*.*"))
            return name + pattern.mid(1);
    }
    return name + QStringLiteral(".fnc");
}

FileDialogOptions EditorWindow::saveAsOptions() const
{
    FileDialogOptions options = SaveDialog;
    const QString folder = LastFolder ? LastFolder() : QString();
    options.initialDir = folder;
    if (Untitled_) {
        const QString suggested = SuggestedName();
        options.fileName = folder.isEmpty() ? suggested : QDir(folder).filePath(suggested);
    } else if (QFileInfo(Caption_).isAbsolute()) {
        options.fileName = Caption_;
    }
    return options;
}

bool EditorWindow::SaveFile(const QString &name)
{
    // An untitled window has no file of its own: a name like its caption
    // in the current folder ("RS232 Receive") would pile one received
    // program onto the last.
    QString target = Untitled_ ? QString() : name;
    if (target.isEmpty()) {
        target = dialogs().saveFileName(saveAsOptions()).value_or(QString());
        if (target.isEmpty())
            return false;
        if (OnNameChosen)
            OnNameChosen(target);
    }
    const bool exact = !IsChanged();
    QString reason;
    if (!writeFile(target, false, &reason)) {
        dialogs().message(QStringLiteral("Cannot save file: ") + target, reason);
        return false;
    }
    // The file now ends every line alike, unless it went back as it was.
    if (!exact)
        LineEnds_.each.clear();
    Untitled_ = false;
    Editor->setChanged(false);
    setWindowTitle(target);
    showTitle();
    return true;
}

bool EditorWindow::SaveCopy(const QString &name)
{
    return writeFile(name, true);
}

std::pair<quint64, qsizetype> EditorWindow::ContentStamp() const
{
    // Within a line a partial one only grows; a completed one moves the
    // text on.
    return {Editor->revision(), PendingLine.size() + Unshown.size()};
}

bool EditorWindow::writeFile(const QString &name, bool withPending, QString *reason)
{
    auto fail = [reason](const QString &why) {
        if (reason)
            *reason = why;
        return false;
    };
    const QFileInfo info(name);
    if (info.exists() && info.isDir())
        return fail(QStringLiteral("It is a folder."));
    if (info.exists() && !hasWritePermission(info))
        return fail(QStringLiteral("The file is read-only."));
    QSaveFile file(name);
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    ShowReceivedLines();
    const qsizetype length = Editor->length();
    const char *text = Editor->textPointer();
    // A partial received line goes after the text as a line of its own.
    QByteArray pending;
    if (withPending && !PendingLine.isEmpty()) {
        if (length > 0 && text[length - 1] != '\r')
            pending.append('\r');
        pending.append(PendingLine);
        pending.append('\r');
    }
    FileTextWriter writer(LineEnds_, length + pending.size(), !IsChanged());
    QByteArray out;
    out.reserve(2 * chunkFor(length + pending.size()));
    const auto put = [&](const char *bytes, qsizetype size) {
        out.clear();
        writer.feed(bytes, size, out);
        return file.write(out) == out.size();
    };
    for (qsizetype pos = 0; pos < length; pos += kChunk) {
        if (!put(text + pos, std::min(kChunk, length - pos))) {
            const QString why = file.errorString();
            file.cancelWriting();
            return fail(why);
        }
    }
    if (!pending.isEmpty() && !put(pending.constData(), pending.size())) {
        const QString why = file.errorString();
        file.cancelWriting();
        return fail(why);
    }
    if (!file.commit())
        return fail(file.errorString());
    return true;
}

// --- transfers -------------------------------------------------------------

void EditorWindow::SetTransferState(int state)
{
    switch (state) {
    case tsSending:
        Editor->setTextColours(QColor(0, 128, 128), Qt::white);
        break;
    case tsReceiving:
        Editor->setTextColours(QColor(128, 0, 128), Qt::white);
        break;
    case tsIdle:
        Editor->setTextColours(palette().color(QPalette::Base), palette().color(QPalette::Text));
        break;
    default:
        return;
    }
    state_ = TransferActivity(state);
}

void EditorWindow::ShowTransferKeys(const QKeySequence &send, const QKeySequence &receive)
{
    for (auto [item, key] : {std::pair{SendItem, send}, std::pair{ReceiveItem, receive}}) {
        // A hidden pop-up's entry never takes its key from the window (it
        // is not in any menu bar), so the window's own key stays the only
        // one bound.
        item->setShortcut(key);
        item->setShortcutContext(Qt::WidgetShortcut);
        item->setShortcutVisibleInContextMenu(true);
    }
}

void EditorWindow::ResetSendPosition()
{
    Editor->setCaret(0);
    SendPosition = 0;
    SendLine = 0;
}

bool EditorWindow::NextLine(QByteArray &line)
{
    ShowReceivedLines();
    const qsizetype length = Editor->length();
    if (length == 0)
        return false;
    const qsizetype start = std::min(SendPosition, length);
    // The line index gives the next line end; the line found last time is
    // checked first, so a send walks the index in O(1) per line instead of
    // searching it. The text is read afresh on every call all the same.
    int lineNo = SendLine;
    if (lineNo < 0 || Editor->lineStart(lineNo) != start)
        lineNo = Editor->lineAt(start);
    qsizetype q = Editor->lineEnd(lineNo);
    // Only a CR ends a line here, so a stray LF (the text never holds one)
    // is stepped over.
    while (q < length && Editor->byteAt(q) != '\r')
        q = Editor->lineEnd(++lineNo);
    const qsizetype size = q - start;
    line.resize(size);
    if (size > 0)
        std::memcpy(line.data(), Editor->rangePointer(start, size), size_t(size));
    SendPosition = q + 1;
    SendLine = lineNo + 1;
    if (SendPosition > length) {
        qsizetype keep = line.size();
        while (keep > 0 && static_cast<unsigned char>(line.at(keep - 1)) <= 32)
            --keep;
        line.truncate(keep);
        return false;
    }
    return true;
}

void EditorWindow::AddReceivedText(const QByteArray &text)
{
    AddReceivedText(text.constData(), text.size());
}

void EditorWindow::AddReceivedText(const char *received, qsizetype size)
{
    // The rules put the text straight onto the pending line; the lines it
    // completes move into the batch at once. The pending line held no line
    // end before, so only what came now is searched: a long line arriving
    // a byte at a time costs no rescans, and a call allocates nothing once
    // the buffers have grown.
    const qsizetype before = PendingLine.size();
    ReceivedText.feed(received, size, PendingLine);
    qsizetype completed = PendingLine.size();
    while (completed > before && PendingLine.at(completed - 1) != '\r')
        --completed;
    if (completed > before) {
        const char *text = PendingLine.constData();
        Unshown.append(text, completed);
        UnshownChars += completed - std::count(text + before, text + completed, '\r');
        PendingLine.remove(0, completed);
        Timer->stop();
        scheduleShow();
    }
    if (!PendingLine.isEmpty() && !Timer->isActive())
        Timer->start();
    // Received text not shown yet counts as a change as well.
    if (!titleMarked_ && IsChanged())
        showTitle();
}

void EditorWindow::scheduleShow()
{
    // Each batch costs a layout and a repaint of the text area: one per
    // grid period, the first after a quiet spell at once, the others at the
    // first hand-over of their period or at its start.
    if (ShowPacer->request())
        ShowReceivedLines();
}

void EditorWindow::ShowReceivedLines()
{
    if (Unshown.isEmpty())
        return;
    // The batch goes after the last line; a caret sitting at the end of the
    // text follows it, so a watched receive window keeps showing the newest
    // line while one scrolled back stays where the user put it.
    const qsizetype length = Editor->length();
    const bool follow = Editor->caretPosition() == length && Editor->anchorPosition() == length;
    if (length > 0 && Editor->byteAt(length - 1) != '\r')
        Unshown.prepend('\r');
    Editor->appendLines(Unshown.constData(), Unshown.size(), follow);
    // Keeps its room for the next batch unless one huge line made it large.
    if (Unshown.capacity() > (1 << 20))
        Unshown = QByteArray();
    else
        Unshown.resize(0);
    UnshownChars = 0;
    ShowPacer->ran();
}

void EditorWindow::TimerTimer()
{
    Timer->stop();
    if (PendingLine.isEmpty())
        return;
    Unshown.append(PendingLine);
    Unshown.append('\r');
    UnshownChars += PendingLine.size();
    PendingLine.clear();
    scheduleShow();
    if (OnPartialLineShown)
        OnPartialLineShown(this);
}
