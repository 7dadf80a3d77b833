#include "editor/program_editor.h"

#include "editor/gcode_colouring.h"
#include "widgets/steady_scroll_bar.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPrinter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QShowEvent>
#include <Qsci/qscicommand.h>
#include <Qsci/qscicommandset.h>

#include <algorithm>
#include <cstring>

namespace
{

// QScintilla's own accessibility bridge counts characters from the start of
// the text on every caret move and repaint, which makes a big program crawl
// even when no screen reader runs (Qt creates the bridge's object anyway).
// Our editors get a plain editable-text accessible instead.
QAccessibleInterface *programEditorAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String("ProgramEditor") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::EditableText);
    return nullptr;
}

void installAccessibleFactoryOnce()
{
    // Qt asks the most recently installed factory first; QScintilla installs
    // its own while the first control is constructed, so ours goes after it.
    static bool installed = false;
    if (!installed) {
        QAccessible::installFactory(programEditorAccessible);
        installed = true;
    }
}

// Line ends typed, pasted or dropped from outside become the editor's CR.
QByteArray toCrLineEnds(QByteArray text)
{
    if (!text.contains('\n'))
        return text;
    text.replace("\r\n", "\r");
    text.replace('\n', '\r');
    return text;
}

QString toCrLineEnds(QString text)
{
    if (!text.contains(QLatin1Char('\n')))
        return text;
    text.replace(QLatin1String("\r\n"), QLatin1String("\r"));
    text.replace(QLatin1Char('\n'), QLatin1Char('\r'));
    return text;
}

constexpr int kWrapLineLimit = 5000;

// Lines kept coloured above and below the window, so that scrolling by a
// few lines finds them ready; further away the colours are taken away.
constexpr long kSpareColouredLines = 100;

// The margins: line numbers, and the mark of the line being sent.
constexpr int kNumberMargin = 0;
constexpr int kSendingMargin = 1;
constexpr int kSendingMarker = 1;

// Alt with a character key and without Ctrl: a menu accelerator (Alt+F opens
// the File menu), never text. QScintilla would claim the key and type the
// letter, so the menus could not be reached from the keyboard.
bool isAltAccelerator(const QKeyEvent *key)
{
    const Qt::KeyboardModifiers mods = key->modifiers();
    return (mods & Qt::AltModifier) && !(mods & Qt::ControlModifier) && !key->text().isEmpty() &&
           key->text().at(0).isPrint();
}

} // namespace

ProgramEditor::ProgramEditor(QWidget *parent) : QsciScintilla(parent)
{
    installAccessibleFactoryOnce();

    useNewDocument();
    GcodeColouring::setUpIndicator(*this);

    // Only the before-change notices: they carry nothing QScintilla works
    // on (no text, no character counting), one per change, and tell that
    // the text changed however it happened (keys, paste, drop, undo, a
    // command of the control's own key map). See the header.
    // The container notices name a step of replaceEdits being undone or
    // redone.
    send(SCI_SETMODEVENTMASK, SC_MOD_BEFOREINSERT | SC_MOD_BEFOREDELETE | SC_MOD_CONTAINER);
    connect(this, &QsciScintillaBase::SCN_MODIFIED, this,
            [this](int, int type, const char *, int length, int, int, int, int, int token, int) {
                if (type & SC_MOD_CONTAINER) {
                    performedToken_ = token;
                    performedRedo_ = (type & SC_PERFORMED_REDO) != 0;
                    // The control refuses changes until its undo returns;
                    // undo() and redo() make them then. An undo of the
                    // control's own making (none is bound) gets them next.
                    if (!inUndoRedo_) {
                        const bool redo = performedRedo_;
                        QMetaObject::invokeMethod(
                            this, [this, token, redo] { applyEditList(token, redo); },
                            Qt::QueuedConnection);
                    }
                    return;
                }
                if (!(type & (SC_MOD_BEFOREINSERT | SC_MOD_BEFOREDELETE)) || length <= 0)
                    return;
                ++revision_;
                if (type & (SC_PERFORMED_UNDO | SC_PERFORMED_REDO)) {
                    receiveStepOpen_ = false;
                    return extentChanged();
                }
                // A change the history records cuts off whatever could be
                // redone (the control drops those steps as it records it).
                if (undoneEditLists_ > 0 && !applyingEdits_ && send(SCI_GETUNDOCOLLECTION))
                    dropUndoneEditLists();
                if (receiveStepOpen_ && !appendingReceived_) {
                    // The user's change after received text is a step of its
                    // own, not a part of the received program's. The change
                    // is recorded after this notice, so the step boundary
                    // goes in before it.
                    receiveStepOpen_ = false;
                    send(SCI_BEGINUNDOACTION);
                    send(SCI_ENDUNDOACTION);
                }
                extentChanged();
            });
    // The save point is passed both ways by edits, undo and redo. Inside
    // an undo the text may not be what the step leads to yet: undo() tells
    // once it is.
    connect(this, &QsciScintilla::modificationChanged, this, [this] {
        if (!inUndoRedo_)
            tellChanged();
    });
    // Undo and redo keys go through undo() and redo() (keyPressEvent), not
    // straight to the control's history.
    for (QsciCommand::Command command : {QsciCommand::Undo, QsciCommand::Redo}) {
        if (QsciCommand *bound = standardCommands()->find(command)) {
            bound->setKey(0);
            bound->setAlternateKey(0);
        }
    }
    send(SCI_SETPASTECONVERTENDINGS, 1);
    for (int margin = 0; margin < 5; ++margin)
        send(SCI_SETMARGINWIDTHN, margin, 0);
    send(SCI_SETMARGINTYPEN, kNumberMargin, SC_MARGIN_NUMBER);
    send(SCI_SETMARGINMASKN, kNumberMargin, 0);
    send(SCI_SETMARGINTYPEN, kSendingMargin, SC_MARGIN_SYMBOL);
    send(SCI_SETMARGINMASKN, kSendingMargin, 1 << kSendingMarker);
    send(SCI_MARKERDEFINE, kSendingMarker, SC_MARK_SHORTARROW);
    // Typing or pasting may add a digit to the largest line number.
    connect(this, &QsciScintillaBase::SCN_UPDATEUI, this, [this](int) { updateMarginWidths(); });
    send(SCI_SETWRAPMODE, SC_WRAP_NONE);
    send(SCI_SETHSCROLLBAR, 0);
    // Unwrapped documents grow the horizontal range as wide lines are seen.
    send(SCI_SETSCROLLWIDTH, 1);
    send(SCI_SETSCROLLWIDTHTRACKING, 1);
    // A repaint draws the lines on screen from their cached layout instead
    // of shaping every one of them again: received text repaints the page
    // many times a second, and shaping was nearly all of that work.
    send(SCI_SETLAYOUTCACHE, SC_CACHE_PAGE);
    // The window system's backing store buffers every paint already; the
    // control's own buffer would add an image and a copy per line drawn.
    send(SCI_SETBUFFEREDDRAW, 0);
    // The control paints every pixel of its text area, so what lies behind
    // it (the child window's frame and title, drawn by the style) need not
    // be painted first each time a line is added.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    // The same holds for the scroll bars, which the style fills edge to
    // edge. The vertical one's range changes with every batch of received
    // lines, mostly without a pixel of it changing.
    verticalBar_ = new SteadyScrollBar(Qt::Vertical);
    horizontalBar_ = new SteadyScrollBar(Qt::Horizontal);
    replaceVerticalScrollBar(verticalBar_);
    replaceHorizontalScrollBar(horizontalBar_);
    verticalScrollBar()->setAttribute(Qt::WA_OpaquePaintEvent);
    horizontalScrollBar()->setAttribute(Qt::WA_OpaquePaintEvent);

    background_ = palette().color(QPalette::Base);
    foreground_ = palette().color(QPalette::Text);
    applyStyle();
}

void ProgramEditor::extentChanged()
{
    if (ownChange_ || !extent_.known())
        return;
    // Typed or pasted: the line lengths are no longer known, so the
    // control wraps again. Not from inside its notice.
    extent_.forget();
    QMetaObject::invokeMethod(
        this, [this] { updateWrap(); }, Qt::QueuedConnection);
}

void ProgramEditor::setUpDocument()
{
    // Settings that belong to the document, not to the view.
    send(SCI_SETCODEPAGE, 0);
    send(SCI_SETEOLMODE, SC_EOL_CR);
    send(SCI_SETUNDOCOLLECTION, 1);
    send(SCI_EMPTYUNDOBUFFER);
    forgetEditLists();
    receiveStepOpen_ = false;
}

void ProgramEditor::forgetEditLists()
{
    editLists_.clear();
    undoneEditLists_ = 0;
}

bool ProgramEditor::isChanged() const
{
    return markedChanged_ || send(SCI_GETMODIFY) != 0;
}

void ProgramEditor::setChanged(bool changed)
{
    markedChanged_ = changed;
    if (!changed)
        send(SCI_SETSAVEPOINT);
    tellChanged();
}

void ProgramEditor::tellChanged()
{
    const bool changed = isChanged();
    if (changed == changed_)
        return;
    changed_ = changed;
    emit changedChanged(changed);
}

void ProgramEditor::beginUndoStep()
{
    receiveStepOpen_ = false;
    ++undoStepDepth_;
    send(SCI_BEGINUNDOACTION);
}

void ProgramEditor::endUndoStep()
{
    undoStepDepth_ = std::max(0, undoStepDepth_ - 1);
    send(SCI_ENDUNDOACTION);
}

void ProgramEditor::replaceEdits(TextEdits edits, qsizetype caret)
{
    if (edits.isEmpty())
        return;
    if (undoStepDepth_ > 0) {
        // Part of a step of the control's: recorded its way.
        edits.forEach(TextEdits::Forward, [this](const TextEdits::Step &step) {
            replaceRange(step.position, step.position + step.removed, step.inserted.data(),
                         step.inserted.size());
        });
    } else {
        // The new step cuts off what could be redone.
        dropUndoneEditLists();
        applyEdits(edits, TextEdits::Forward);
        const long token = nextEditToken_++;
        edits.squeeze();
        editLists_.emplace(token, EditList{std::move(edits)});
        // A step of its own that never joins typing before or after it.
        send(SCI_ADDUNDOACTION, static_cast<unsigned long>(token), 0);
    }
    setCaret(std::clamp<qsizetype>(caret, 0, length()));
    // Adding the step leaves the save point without a notice.
    tellChanged();
}

qsizetype ProgramEditor::keptEditListBytes() const
{
    qsizetype bytes = 0;
    for (const auto &[token, list] : editLists_)
        bytes += list.edits.memoryBytes();
    for (const auto &[token, list] : replacedEditLists_)
        bytes += list.edits.memoryBytes();
    return bytes;
}

void ProgramEditor::applyEdits(const TextEdits &edits, TextEdits::Direction direction)
{
    receiveStepOpen_ = false;
    applyingEdits_ = true;
    send(SCI_SETUNDOCOLLECTION, 0);
    edits.forEach(direction, [this](const TextEdits::Step &step) {
        replaceRange(step.position, step.position + step.removed, step.inserted.data(),
                     step.inserted.size());
    });
    send(SCI_SETUNDOCOLLECTION, 1);
    applyingEdits_ = false;
    updateMarginWidths();
}

void ProgramEditor::dropUndoneEditLists()
{
    if (undoneEditLists_ == 0)
        return;
    std::erase_if(editLists_, [](const auto &entry) { return entry.second.undone; });
    undoneEditLists_ = 0;
}

void ProgramEditor::applyEditList(long token, bool redo)
{
    const auto found = editLists_.find(token);
    if (found == editLists_.end() || found->second.undone != redo)
        return;
    EditList &list = found->second;
    list.undone = !redo;
    undoneEditLists_ += redo ? -1 : 1;
    qsizetype caret = -1;
    const TextEdits::Direction direction = redo ? TextEdits::Forward : TextEdits::Backward;
    list.edits.forEach(direction, [&caret](const TextEdits::Step &step) {
        if (caret < 0)
            caret = step.position + step.inserted.size();
    });
    applyEdits(list.edits, direction);
    // Where the control's own undo leaves it: after the first place the
    // step changed, nothing selected.
    setCaret(caret);
    tellChanged();
}

void ProgramEditor::undo()
{
    undoOrRedo(false);
}

void ProgramEditor::redo()
{
    undoOrRedo(true);
}

void ProgramEditor::undoOrRedo(bool redo)
{
    performedToken_ = 0;
    inUndoRedo_ = true;
    send(redo ? SCI_REDO : SCI_UNDO);
    inUndoRedo_ = false;
    if (performedToken_ != 0)
        applyEditList(performedToken_, performedRedo_);
    performedToken_ = 0;
    tellChanged();
}

void ProgramEditor::setTextUnrecorded(const char *bytesIn, qsizetype size)
{
    send(SCI_SETUNDOCOLLECTION, 0);
    clearText();
    appendRaw(bytesIn, size);
    send(SCI_SETUNDOCOLLECTION, 1);
    send(SCI_EMPTYUNDOBUFFER);
    forgetEditLists();
    receiveStepOpen_ = false;
    updateWrap();
    setChanged(false);
}

void ProgramEditor::replaceRange(qsizetype from, qsizetype to, const char *with, qsizetype size)
{
    send(SCI_SETTARGETRANGE, static_cast<unsigned long>(from), long(to));
    // The control asserts a text pointer even for nothing to insert.
    SendScintilla(SCI_REPLACETARGET, static_cast<unsigned long>(size), with ? with : "");
}

void ProgramEditor::selectRange(qsizetype anchor, qsizetype caret)
{
    send(SCI_SETSEL, static_cast<unsigned long>(anchor), long(caret));
    send(SCI_SCROLLCARET);
}

void ProgramEditor::beginReplace()
{
    if (replaced_)
        return;
    replaced_ = send(SCI_GETDOCPOINTER);
    replacedMarked_ = markedChanged_;
    replacedExtent_ = extent_;
    extent_.clear();
    send(SCI_ADDREFDOCUMENT, 0, replaced_);
    // The edit lists belong to the old document's history.
    replacedEditLists_ = std::move(editLists_);
    replacedUndone_ = undoneEditLists_;
    forgetEditLists();
    useNewDocument();
    // A load is no step the user could undo, and a copy of the whole text
    // in the history would double what a big program costs.
    send(SCI_SETUNDOCOLLECTION, 0);
    applyStyle();
}

void ProgramEditor::commitReplace()
{
    if (!replaced_)
        return;
    send(SCI_RELEASEDOCUMENT, 0, replaced_);
    replaced_ = 0;
    replacedEditLists_.clear();
    send(SCI_SETUNDOCOLLECTION, 1);
    send(SCI_EMPTYUNDOBUFFER);
    forgetEditLists();
    receiveStepOpen_ = false;
    updateMarginWidths();
}

void ProgramEditor::abortReplace()
{
    if (!replaced_)
        return;
    send(SCI_SETDOCPOINTER, 0, replaced_);
    send(SCI_RELEASEDOCUMENT, 0, replaced_);
    replaced_ = 0;
    extent_ = replacedExtent_;
    editLists_ = std::move(replacedEditLists_);
    replacedEditLists_.clear();
    undoneEditLists_ = replacedUndone_;
    receiveStepOpen_ = false;
    // The old document keeps the colours it had when it was set aside.
    if (!colours_)
        GcodeColouring::clear(*this);
    applyStyle();
    updateMarginWidths();
    // The old document comes back with its own history and save point.
    markedChanged_ = replacedMarked_;
    tellChanged();
}

long ProgramEditor::send(unsigned msg, unsigned long arg, long value) const
{
    return SendScintilla(msg, arg, value);
}

qsizetype ProgramEditor::length() const
{
    return send(SCI_GETLENGTH);
}

int ProgramEditor::lineCount() const
{
    return int(send(SCI_GETLINECOUNT));
}

QByteArray ProgramEditor::bytes(qsizetype from, qsizetype to) const
{
    const qsizetype len = length();
    from = std::clamp<qsizetype>(from, 0, len);
    to = std::clamp<qsizetype>(to, from, len);
    QByteArray out(to - from + 1, Qt::Uninitialized);
    SendScintilla(SCI_GETTEXTRANGE, int(from), int(to), out.data());
    out.chop(1);
    return out;
}

qsizetype ProgramEditor::lineEndFrom(qsizetype pos) const
{
    const long line = send(SCI_LINEFROMPOSITION, static_cast<unsigned long>(pos));
    return send(SCI_GETLINEENDPOSITION, static_cast<unsigned long>(line));
}

int ProgramEditor::lineAt(qsizetype pos) const
{
    return int(send(SCI_LINEFROMPOSITION, static_cast<unsigned long>(pos)));
}

qsizetype ProgramEditor::lineStart(int line) const
{
    return send(SCI_POSITIONFROMLINE, static_cast<unsigned long>(line));
}

qsizetype ProgramEditor::lineEnd(int line) const
{
    return send(SCI_GETLINEENDPOSITION, static_cast<unsigned long>(line));
}

const char *ProgramEditor::rangePointer(qsizetype pos, qsizetype size) const
{
    return reinterpret_cast<const char *>(
        send(SCI_GETRANGEPOINTER, static_cast<unsigned long>(pos), long(size)));
}

char ProgramEditor::byteAt(qsizetype pos) const
{
    return static_cast<char>(send(SCI_GETCHARAT, static_cast<unsigned long>(pos)));
}

const char *ProgramEditor::textPointer() const
{
    return reinterpret_cast<const char *>(send(SCI_GETCHARACTERPOINTER));
}

void ProgramEditor::appendRaw(const char *bytesIn, qsizetype size)
{
    if (size <= 0)
        return;
    const bool fitted = extent_.known() && linesFitUnwrapped();
    extent_.append(bytesIn, size);
    ownChange_ = true;
    SendScintilla(SCI_APPENDTEXT, static_cast<unsigned long>(size), bytesIn);
    ownChange_ = false;
    updateMarginWidths();
    if (fitted)
        updateWrap(); // a line may no longer fit
}

void ProgramEditor::appendLines(const char *bytesIn, qsizetype size, bool follow)
{
    // Display rows are text lines only while the control does not wrap.
    QWidget *area = viewport();
    const bool spare = area->isVisible() && area->updatesEnabled() && !controlWraps();
    const long topBefore = send(SCI_GETFIRSTVISIBLELINE);
    const long xBefore = send(SCI_GETXOFFSET);
    const int firstChanged = lineCount() - 1;
    // The control's own repaint requests are dropped meanwhile; the
    // attribute is set directly because setUpdatesEnabled(true) would
    // repaint everything again.
    if (spare)
        area->setAttribute(Qt::WA_UpdatesDisabled, true);
    // The range grows before the caret follows the end: the bars judge
    // both at once.
    const SteadyScrollBar::Changes vertical(verticalBar_), horizontal(horizontalBar_);
    // Received batches join into one undo step: appended right after the
    // last, the control adds each to the step before, so only the first
    // needs a boundary in front (not to join what the user typed last).
    if (!receiveStepOpen_) {
        send(SCI_BEGINUNDOACTION);
        send(SCI_ENDUNDOACTION);
    }
    appendingReceived_ = true;
    const long numbersBefore = send(SCI_GETMARGINWIDTHN, kNumberMargin);
    appendRaw(bytesIn, size);
    appendingReceived_ = false;
    receiveStepOpen_ = true;
    if (follow)
        setCaret(length());
    if (!spare)
        return;
    area->setAttribute(Qt::WA_UpdatesDisabled, false);
    if (send(SCI_GETMARGINWIDTHN, kNumberMargin) != numbersBefore) {
        area->update(); // a wider number margin moved every line
        return;
    }
    repaintAppended(topBefore, xBefore, firstChanged);
}

void ProgramEditor::repaintAppended(long topBefore, long xBefore, int firstChanged)
{
    QWidget *area = viewport();
    const int height = area->height();
    const long rowHeight = send(SCI_TEXTHEIGHT, 0);
    const long topAfter = send(SCI_GETFIRSTVISIBLELINE);
    const long moved = topAfter - topBefore;
    // Wrapping switched on by a line too wide, a sideways scroll, or a jump
    // of more than a screen: everything is new.
    if (controlWraps() || send(SCI_GETXOFFSET) != xBefore || rowHeight <= 0 || moved < 0 ||
        moved * rowHeight >= height) {
        area->update();
        return;
    }
    if (moved > 0)
        area->scroll(0, -int(moved * rowHeight));
    const long from = std::max(0L, (firstChanged - topAfter) * rowHeight);
    if (from < height)
        area->update(QRect(0, int(from), area->width(), height - int(from)));
}

qsizetype ProgramEditor::caretPosition() const
{
    return send(SCI_GETCURRENTPOS);
}

qsizetype ProgramEditor::anchorPosition() const
{
    return send(SCI_GETANCHOR);
}

void ProgramEditor::setCaret(qsizetype pos)
{
    send(SCI_GOTOPOS, static_cast<unsigned long>(pos));
}

void ProgramEditor::clearText()
{
    ownChange_ = true;
    send(SCI_CLEARALL);
    ownChange_ = false;
    extent_.clear();
    updateMarginWidths();
    updateWrap();
}

void ProgramEditor::reserve(qsizetype size)
{
    send(SCI_ALLOCATE, static_cast<unsigned long>(size));
}

bool ProgramEditor::takeStatusOk()
{
    const long status = send(SCI_GETSTATUS);
    send(SCI_SETSTATUS, 0);
    return status == SC_STATUS_OK || status >= SC_STATUS_WARN_START;
}

void ProgramEditor::setWordWrapWanted(bool wanted)
{
    wrapWanted_ = wanted;
    updateWrap();
}

bool ProgramEditor::controlWraps() const
{
    return send(SCI_GETWRAPMODE) != SC_WRAP_NONE;
}

bool ProgramEditor::linesFitUnwrapped() const
{
    long margins = send(SCI_GETMARGINLEFT) + send(SCI_GETMARGINRIGHT);
    for (int margin = 0; margin < 5; ++margin)
        margins += send(SCI_GETMARGINWIDTHN, margin);
    const auto width = static_cast<qreal>(viewport()->width() - margins);
    return extent_.fitsWithin(charAdvance_, width);
}

int ProgramEditor::wrapLineLimit()
{
    return kWrapLineLimit;
}

void ProgramEditor::updateWrap()
{
    // Switched on before the control is shown, wrapping runs synchronously
    // over the whole text; once visible it runs in the background.
    const bool applies = wrapWanted_ && isVisible() && lineCount() <= kWrapLineLimit;
    const bool control = applies && !linesFitUnwrapped();
    if (applies != wrapApplies_) {
        wrapApplies_ = applies;
        send(SCI_SETHSCROLLBAR, applies ? 0 : 1);
    }
    if (control != controlWraps())
        send(SCI_SETWRAPMODE, control ? SC_WRAP_WORD : SC_WRAP_NONE);
}

void ProgramEditor::setFontPointSize(int points)
{
    pointSize_ = points;
    applyStyle();
}

void ProgramEditor::setTextColours(const QColor &background, const QColor &text)
{
    background_ = background;
    foreground_ = text;
    applyStyle();
}

void ProgramEditor::applyStyle()
{
    const QByteArray family = QFontDatabase::systemFont(QFontDatabase::FixedFont).family().toUtf8();
    SendScintilla(SCI_STYLESETFONT, STYLE_DEFAULT, family.constData());
    send(SCI_STYLESETSIZE, STYLE_DEFAULT, pointSize_ > 0 ? pointSize_ : 8);
    SendScintilla(SCI_STYLESETFORE, STYLE_DEFAULT, foreground_);
    SendScintilla(SCI_STYLESETBACK, STYLE_DEFAULT, background_);
    send(SCI_STYLECLEARALL);
    SendScintilla(SCI_SETCARETFORE, foreground_);
    applyColours();

    // The widest printable character as the control will draw it (a fixed
    // font has one width, but the family may fall back to another).
    QFont font(QString::fromUtf8(family));
    font.setPointSize(pointSize_ > 0 ? pointSize_ : 8);
    const QFontMetricsF metrics(font, viewport());
    charAdvance_ = 0;
    for (char c = 0x20; c < 0x7f; ++c)
        charAdvance_ = std::max(charAdvance_, metrics.horizontalAdvance(QLatin1Char(c)));
    lineNumberDigits_ = -1; // the font may have changed: measure the margin again
    updateMarginWidths();
    updateWrap();
}

void ProgramEditor::useNewDocument()
{
    // No style bytes: they would double the memory a big program takes,
    // and the colours are an indicator (see GcodeColouring).
    const long document = send(SCI_CREATEDOCUMENT, 0, SC_DOCUMENTOPTION_STYLES_NONE);
    colouredFirst_ = -1;
    send(SCI_SETDOCPOINTER, 0, document);
    send(SCI_RELEASEDOCUMENT, 0, document);
    setUpDocument();
    sendingLine_ = -1;
    sendingHandle_ = -1;
    send(SCI_SETMARGINWIDTHN, kSendingMargin, 0);
}

void ProgramEditor::applyColours()
{
    // The colour of a word is its indicator's value, which depends on the
    // background: what is shown is coloured again.
    colouredFirst_ = -1;
    viewport()->update();
    SendScintilla(SCI_MARKERSETFORE, kSendingMarker, QColor(Qt::black));
    SendScintilla(SCI_MARKERSETBACK, kSendingMarker, QColor(255, 200, 0));
}

void ProgramEditor::setGcodeColours(bool on)
{
    if (on == colours_)
        return;
    colours_ = on;
    colouredFirst_ = -1;
    // Only the lines around the window carry colours, so this costs a page
    // however long the text.
    if (!on)
        GcodeColouring::clear(*this);
    viewport()->update();
}

void ProgramEditor::paintEvent(QPaintEvent *event)
{
    if (colours_)
        colourLines(event->rect());
    QsciScintilla::paintEvent(event);
}

void ProgramEditor::colourLines(const QRect &area)
{
    const long rowHeight = std::max(1L, send(SCI_TEXTHEIGHT, 0));
    const long top = send(SCI_GETFIRSTVISIBLELINE);
    const auto docLine = [&](long row) {
        return send(SCI_DOCLINEFROMVISIBLE, static_cast<unsigned long>(top + row));
    };
    const long first = docLine(std::max(0, area.top()) / rowHeight);
    const long last = docLine(std::max(0, area.bottom()) / rowHeight);
    // A caret blinking or a line repainted that is coloured already.
    const bool current = colouredFirst_ >= 0 && colouredRevision_ == revision_;
    if (current && first >= colouredFirst_ && last <= colouredLast_)
        return;
    const long keepFirst = docLine(0) - kSpareColouredLines;
    const long keepLast = docLine(send(SCI_LINESONSCREEN) + 1) + kSpareColouredLines;
    // The lines coloured are being painted now; what changes outside them
    // is off screen. The control's requests to repaint are dropped
    // meanwhile (set directly: setUpdatesEnabled(true) would repaint
    // everything).
    QWidget *view = viewport();
    const bool updatesWereDisabled = view->testAttribute(Qt::WA_UpdatesDisabled);
    view->setAttribute(Qt::WA_UpdatesDisabled, true);
    colouring_.decorate(*this, first, last, keepFirst, keepLast, background_, foreground_);
    view->setAttribute(Qt::WA_UpdatesDisabled, updatesWereDisabled);
    if (current && first <= colouredLast_ + 1 && last + 1 >= colouredFirst_) {
        colouredFirst_ = std::min(colouredFirst_, first);
        colouredLast_ = std::max(colouredLast_, last);
    } else {
        colouredFirst_ = first;
        colouredLast_ = last;
    }
    colouredFirst_ = std::max(colouredFirst_, keepFirst);
    colouredLast_ = std::min(colouredLast_, keepLast);
    colouredRevision_ = revision_;
}

void ProgramEditor::setLineNumbersShown(bool shown)
{
    lineNumbers_ = shown;
    lineNumberDigits_ = -1;
    updateMarginWidths();
}

void ProgramEditor::updateMarginWidths()
{
    int digits = 0;
    if (lineNumbers_) {
        digits = 2;
        for (int lines = lineCount(); lines >= 100; lines /= 10)
            ++digits;
    }
    if (digits == lineNumberDigits_)
        return;
    lineNumberDigits_ = digits;
    long width = 0;
    if (digits) {
        // A digit's width in the margin's font and a blank's on each side.
        const QByteArray sample(digits + 1, '9');
        width = SendScintilla(SCI_TEXTWIDTH, STYLE_LINENUMBER, sample.constData());
    }
    send(SCI_SETMARGINWIDTHN, kNumberMargin, width);
    updateWrap();
}

void ProgramEditor::setSendingLine(int line)
{
    const auto markedAt = [this](int at) {
        return at >= 0 &&
               (send(SCI_MARKERGET, static_cast<unsigned long>(at)) & (1 << kSendingMarker));
    };
    if (line == sendingLine_ && (line < 0 || markedAt(line)))
        return;
    if (sendingHandle_ >= 0) {
        // Where the mark was put, at once; only a mark moved by an edit
        // needs the control's search through every line.
        if (markedAt(sendingLine_))
            send(SCI_MARKERDELETE, static_cast<unsigned long>(sendingLine_), kSendingMarker);
        else
            send(SCI_MARKERDELETEHANDLE, sendingHandle_);
    }
    sendingHandle_ = -1;
    sendingLine_ = -1;
    const bool show = line >= 0 && line < lineCount();
    if (show) {
        sendingHandle_ = int(send(SCI_MARKERADD, line, kSendingMarker));
        sendingLine_ = line;
    }
    const long width = show ? send(SCI_TEXTHEIGHT, 0) : 0;
    if (send(SCI_GETMARGINWIDTHN, kSendingMargin) != width) {
        send(SCI_SETMARGINWIDTHN, kSendingMargin, width);
        updateWrap();
    }
}

int ProgramEditor::sendingLine() const
{
    if (sendingHandle_ < 0)
        return -1;
    // Asking the control by handle searches every line: first look where
    // the mark was put.
    if (send(SCI_MARKERGET, static_cast<unsigned long>(sendingLine_)) & (1 << kSendingMarker))
        return sendingLine_;
    return int(send(SCI_MARKERLINEFROMHANDLE, static_cast<unsigned long>(sendingHandle_)));
}

qsizetype ProgramEditor::lastStyledBytes() const
{
    return colouring_.lastDecorated();
}

void ProgramEditor::printText(QPrinter &printer)
{
    QPainter painter;
    if (!painter.begin(&printer))
        return;
    send(SCI_SETPRINTCOLOURMODE, SC_PRINT_BLACKONWHITE);
    send(SCI_SETPRINTWRAPMODE, SC_WRAP_WORD);
    send(SCI_SETPRINTMAGNIFICATION, 0);
    // A printout is the program as it goes to the machine: no line numbers.
    const long numbers = send(SCI_GETMARGINWIDTHN, kNumberMargin);
    send(SCI_SETMARGINWIDTHN, kNumberMargin, 0);
    // Black on white holds for styles only: the colours' indicator would
    // print the lines last on screen in colour. The next paint colours
    // them again.
    GcodeColouring::clear(*this);
    colouredFirst_ = -1;
    const QRect area(0, 0, printer.width(), printer.height());
    const long end = long(length());
    long pos = 0;
    bool firstPage = true;
    while (pos < end) {
        if (!firstPage && !printer.newPage())
            break;
        firstPage = false;
        const long next = SendScintilla(SCI_FORMATRANGE, 1, &painter, area, pos, end);
        if (next <= pos)
            break; // nothing fitted: a page too small to hold one line
        pos = next;
    }
    send(SCI_SETMARGINWIDTHN, kNumberMargin, numbers);
    painter.end();
}

QVariant ProgramEditor::inputMethodQuery(Qt::InputMethodQuery query) const
{
    // QScintilla answers with the whole "paragraph" (text between blank
    // lines), which in a part program is the whole text, on every caret
    // move while an input method is active. The current line is enough.
    switch (query) {
    case Qt::ImSurroundingText:
    case Qt::ImCursorPosition:
    case Qt::ImAnchorPosition:
    case Qt::ImCurrentSelection: {
        const long pos = send(SCI_GETCURRENTPOS);
        const long line = send(SCI_LINEFROMPOSITION, pos);
        const long start = send(SCI_POSITIONFROMLINE, line);
        const long end = send(SCI_GETLINEENDPOSITION, line);
        if (query == Qt::ImCursorPosition)
            return int(pos - start);
        if (query == Qt::ImAnchorPosition) {
            const long anchor = std::clamp(send(SCI_GETANCHOR), start, end);
            return int(anchor - start);
        }
        if (query == Qt::ImSurroundingText)
            return QString::fromLatin1(bytes(start, end));
        const long selStart = std::max(send(SCI_GETSELECTIONSTART), start);
        const long selEnd = std::min(send(SCI_GETSELECTIONEND), end);
        return selEnd > selStart ? QString::fromLatin1(bytes(selStart, selEnd)) : QString();
    }
    default:
        return QsciScintilla::inputMethodQuery(query);
    }
}

void ProgramEditor::showEvent(QShowEvent *event)
{
    QsciScintilla::showEvent(event);
    updateWrap();
}

void ProgramEditor::resizeEvent(QResizeEvent *event)
{
    QsciScintilla::resizeEvent(event);
    updateWrap(); // a narrower text area may no longer hold every line
}

QByteArray ProgramEditor::fromMimeData(const QMimeData *source, bool &rectangular) const
{
    return toCrLineEnds(QsciScintilla::fromMimeData(source, rectangular));
}

bool ProgramEditor::event(QEvent *event)
{
    if (event->type() == QEvent::ShortcutOverride &&
        isAltAccelerator(static_cast<QKeyEvent *>(event))) {
        event->ignore(); // the window's shortcut gets the key
        return true;
    }
    return QsciScintilla::event(event);
}

void ProgramEditor::keyPressEvent(QKeyEvent *event)
{
    if (isAltAccelerator(event)) {
        event->ignore();
        return;
    }
    // A key whose text is a line feed (Ctrl+J on some layouts) starts a new
    // line like Return does, so no LF enters the text.
    const QKeyCombination key = event->keyCombination();
    if (key == (Qt::CTRL | Qt::Key_Z) || key == (Qt::ALT | Qt::Key_Backspace)) {
        undo();
        event->accept();
        return;
    }
    if (key == (Qt::CTRL | Qt::Key_Y) || key == (Qt::CTRL | Qt::SHIFT | Qt::Key_Z)) {
        redo();
        event->accept();
        return;
    }
    if (event->text().contains(QLatin1Char('\n'))) {
        send(SCI_NEWLINE);
        event->accept();
        return;
    }
    QsciScintilla::keyPressEvent(event);
}

void ProgramEditor::inputMethodEvent(QInputMethodEvent *event)
{
    if (!event->commitString().contains(QLatin1Char('\n'))) {
        QsciScintilla::inputMethodEvent(event);
        return;
    }
    QInputMethodEvent fixed(event->preeditString(), event->attributes());
    fixed.setCommitString(toCrLineEnds(event->commitString()), event->replacementStart(),
                          event->replacementLength());
    QsciScintilla::inputMethodEvent(&fixed);
    event->accept();
}
