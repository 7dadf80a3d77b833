#pragma once
// The text area of an editor window: QScintilla set up as a plain 8-bit
// editor whose text is lines separated by a single CR.
//
// It keeps two promises the rest of the program builds on:
// - the text never holds a LF (typed, pasted or dropped line ends become
//   CR), so the control's own line index is exactly our line model and line
//   counts, lengths and positions are O(1) or O(log n);
// - nothing on a per-character path costs time in proportion to the
//   document: insertions raise no after-change notices (QScintilla's
//   handling of those counts characters from the start of the text; only
//   the cheap before-change notices are on, to know the text was changed), the
//   accessibility bridge and the input-method queries are bounded to the
//   current line, and appends go straight to the end.
#include "editor/gcode_colouring.h"
#include "editor/line_extent.h"
#include "text/text_edits.h"

#include <QByteArray>
#include <Qsci/qsciscintilla.h>

#include <map>

class SteadyScrollBar;

class QPrinter;

class ProgramEditor : public QsciScintilla
{
    Q_OBJECT
public:
    explicit ProgramEditor(QWidget *parent = nullptr);

    qsizetype length() const;
    int lineCount() const;
    // Bytes [from, to) of the text, clamped to it.
    QByteArray bytes(qsizetype from, qsizetype to) const;
    QByteArray allBytes() const { return bytes(0, length()); }
    // Position of the CR ending the line that holds `pos`, or length() when
    // that line is the last one and has none.
    qsizetype lineEndFrom(qsizetype pos) const;
    char byteAt(qsizetype pos) const;
    // Line index: the line holding `pos`, where a line starts, and where it
    // ends (the position of its CR, or length() for a last line without).
    int lineAt(qsizetype pos) const;
    qsizetype lineStart(int line) const;
    qsizetype lineEnd(int line) const;
    // Direct read access to `size` bytes from `pos`, valid until the next
    // change; no copy unless the range spans the control's insertion gap.
    const char *rangePointer(qsizetype pos, qsizetype size) const;
    // The whole text as one contiguous block, valid until the next change.
    const char *textPointer() const;
    // Appends bytes that hold no LF at the end of the text, without
    // modification notices and without moving the caret.
    void appendRaw(const char *bytesIn, qsizetype size);
    void appendRaw(const QByteArray &bytesIn) { appendRaw(bytesIn.constData(), bytesIn.size()); }
    // Appends as appendRaw does and, with `follow`, puts the caret at the
    // new end, repainting only what changed: the control repaints its whole
    // text area whenever lines are added, which for a receive window
    // following a slow line was most of each batch's cost. The lines
    // already on screen are moved up with the text instead.
    void appendLines(const char *bytesIn, qsizetype size, bool follow);
    // Caret and anchor positions; setCaret empties the selection and
    // scrolls the caret into view.
    qsizetype caretPosition() const;
    qsizetype anchorPosition() const;
    void setCaret(qsizetype pos);
    // Empties the text, as one step the user can undo.
    void clearText();
    // Room for `size` bytes, so a big load does not regrow the buffer.
    void reserve(qsizetype size);
    // False when the control ran out of memory since the last call.
    bool takeStatusOk();

    // Whether the text differs from the last save point (setChanged(false),
    // a load): the undo history knows, so undoing back to the saved text
    // clears it and redoing sets it again. setChanged(true) marks the text
    // changed whatever the history says (a recovered text is not saved
    // anywhere), until the next setChanged(false).
    bool isChanged() const;
    void setChanged(bool changed);
    // Goes up with every change of the text, however made: whether the
    // text moved on since it was last looked at, without comparing it.
    quint64 revision() const { return revision_; }

    // The undo history. Typed, pasted, cut, cleared, replaced and received
    // text is kept; a load and setTextUnrecorded are not and leave the
    // history empty. Received batches appended one after another make one
    // step. Changes made between beginUndoStep and endUndoStep (which nest)
    // undo as one step.
    void beginUndoStep();
    void endUndoStep();
    // Replaces the whole text without an undo step and forgets the history;
    // the text counts as saved.
    void setTextUnrecorded(const char *bytesIn, qsizetype size);
    // Replaces bytes [from, to) with `with`, as the user would: kept for undo.
    void replaceRange(qsizetype from, qsizetype to, const char *with, qsizetype size);
    // Makes every edit of `edits` (positions in the current text) as one
    // undo step of its own, which keeps only the edit list: the control's
    // history would keep two heap copies per edit, so a Replace All of a
    // million matches would cost more than the program. The caret goes to
    // `caret` afterwards (clamped to the text). Not between beginUndoStep
    // and endUndoStep (the edits are then made one by one, as replaceRange).
    void replaceEdits(TextEdits edits, qsizetype caret);
    // The edit lists kept for undo and redo: how many, and their bytes.
    int keptEditLists() const { return int(editLists_.size()); }
    qsizetype keptEditListBytes() const;
    // Selects [anchor, caret) (or the other way round) and scrolls the
    // caret into view.
    void selectRange(qsizetype anchor, qsizetype caret);

    // Replacing the whole text so that a failure keeps the old one: the new
    // text goes into a document of its own, which either takes the old
    // one's place (commit) or is thrown away (abort: the old text and its
    // changed flag come back). One replacement at a time.
    void beginReplace();
    void commitReplace();
    void abortReplace();

    // Word wrap as the window wants it. Switching it on wraps in the
    // background once the text is in and the control is visible; a document
    // with more lines than wrapLineLimit() stays unwrapped (with a
    // horizontal scroll bar where a line is wider than the window), because
    // the control wraps every pending line synchronously as soon as the
    // caret moves past them, which on a big program freezes the window for
    // tens of seconds.
    void setWordWrapWanted(bool wanted);
    // Whether a line wider than the window is wrapped (and no horizontal
    // scroll bar shown).
    bool wordWrapActive() const { return wrapApplies_; }
    // Whether the control itself is laying lines out to wrap them. While
    // every line is known to be narrower than the window it need not: the
    // control measures each line it wraps, which for lines streaming into
    // a receive window was most of the window's work, and a line that fits
    // looks the same wrapped or not. A wider line, an edit or a narrower
    // window hands wrapping back to the control.
    bool controlWraps() const;
    static int wrapLineLimit();
    // Re-evaluates the wrap decision, e.g. after a load.
    void updateWrap();

    // Text look: font size in points and the two colours of the text area.
    void setFontPointSize(int points);
    int fontPointSize() const { return pointSize_; }
    void setTextColours(const QColor &background, const QColor &text);
    QColor backgroundColour() const { return background_; }
    QColor textColour() const { return foreground_; }

    // G-code colours (GcodeColouring), on by default: the lines being
    // painted are coloured just before, so only what the window shows ever
    // is. No document keeps style bytes, colours or not. Switching only
    // colours or clears what is shown: the text, caret, scroll position,
    // changed state and undo history stay as they are.
    void setGcodeColours(bool on);
    bool gcodeColours() const { return colours_; }
    // Line numbers in a margin as wide as the largest line number needs,
    // on by default.
    void setLineNumbersShown(bool shown);
    bool lineNumbersShown() const { return lineNumbers_; }
    // Marks `line` (from 0) in a margin of its own as the line being sent;
    // -1 takes the mark away (and the margin with it). The mark moves with
    // the text when lines are added above it.
    void setSendingLine(int line);
    int sendingLine() const;
    // Bytes the colouring scanned when it last had lines to colour, for
    // measurements.
    qsizetype lastStyledBytes() const;

    // Prints the whole text in the control's font, black on white, filling
    // each page's printable area from its top-left corner.
    void printText(QPrinter &printer);

    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

public slots:
    // Every undo and redo comes here (the Edit menu, the keys, the context
    // menu): a step of replaceEdits is the control's marker only, and its
    // text can be changed once the control has finished its own undo.
    void undo() override;
    void redo() override;

signals:
    // isChanged() has become `changed`.
    void changedChanged(bool changed);

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    QByteArray fromMimeData(const QMimeData *source, bool &rectangular) const override;

private:
    void undoOrRedo(bool redo);
    void applyEdits(const TextEdits &edits, TextEdits::Direction direction);
    // Forgets the edit lists the control's history can no longer reach.
    void dropUndoneEditLists();
    void forgetEditLists();
    // Makes the edits of the step `token` the control has just undone or
    // redone.
    void applyEditList(long token, bool redo);
    // After a change the user made: the line lengths are no longer known.
    void extentChanged();
    void applyStyle();
    void setUpDocument();
    // A new empty document without style bytes, already the control's.
    void useNewDocument();
    // Colours the lines that `area` (of the text area) shows.
    void colourLines(const QRect &area);
    void applyColours();
    void updateMarginWidths();
    // Whether no line can reach the right edge of the text area.
    bool linesFitUnwrapped() const;
    // After appendLines: moves the lines on screen by the rows the view
    // scrolled and repaints from `firstChanged` (a line) down.
    void repaintAppended(long topBefore, long xBefore, int firstChanged);
    long send(unsigned msg, unsigned long arg = 0, long value = 0) const;

    int pointSize_ = 8;
    QColor background_;
    QColor foreground_;
    bool wrapWanted_ = true;
    bool wrapApplies_ = false;
    // The lines' lengths while the text came only through appendRaw, and
    // the widest advance of a printable character in the current font.
    LineExtent extent_;
    LineExtent replacedExtent_;
    qreal charAdvance_ = 0;
    // Whether the text changed while the state changedChanged last told.
    void tellChanged();

    bool ownChange_ = false;     // a change made here, not by the user
    bool changed_ = false;       // as changedChanged last told it
    bool markedChanged_ = false; // setChanged(true)
    // The last undo step is received text appended at the end: the next
    // batch joins it, and a change of the user's starts a step of its own.
    bool receiveStepOpen_ = false;
    bool appendingReceived_ = false;
    quint64 revision_ = 0;
    // The edit lists of replaceEdits by the token of their step in the
    // control's history; `undone`: the step is on the redo side.
    struct EditList {
        TextEdits edits;
        bool undone = false;
    };
    std::map<long, EditList> editLists_;
    std::map<long, EditList> replacedEditLists_; // the set-aside document's
    int replacedUndone_ = 0;
    long nextEditToken_ = 1;
    int undoneEditLists_ = 0;
    int undoStepDepth_ = 0;
    bool inUndoRedo_ = false; // inside the control's own undo or redo
    long performedToken_ = 0; // the step it just undid or redid
    bool performedRedo_ = false;
    bool applyingEdits_ = false;
    long replaced_ = 0; // the document set aside by beginReplace
    bool replacedMarked_ = false;
    GcodeColouring colouring_;
    bool colours_ = true;
    // Lines [colouredFirst_, colouredLast_] are coloured for the text as of
    // colouredRevision_ and the current colours; colouredFirst_ < 0: none.
    long colouredFirst_ = -1;
    long colouredLast_ = -1;
    quint64 colouredRevision_ = 0;
    bool lineNumbers_ = true;
    int lineNumberDigits_ = -1; // -1: not measured
    int sendingLine_ = -1;      // where the mark was put
    int sendingHandle_ = -1;    // the control's handle of the mark
    SteadyScrollBar *verticalBar_ = nullptr;
    SteadyScrollBar *horizontalBar_ = nullptr;
};
