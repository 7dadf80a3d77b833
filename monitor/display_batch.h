#pragma once
// What a monitor window's text box shows, kept in step line by line while
// the box itself is brought up to date in batches.
//
// A busy line completes tens of thousands of lines a second; putting each
// into the text box as it comes would cost more than forwarding the bytes.
// So lines wait here and go into the box together when flush() runs
// (between repaints), and an emptying of the box waits too. The row count
// is kept as the box counts rows, wrapped rows included, so the decision
// to empty the box is taken at the very line where it would be taken if
// every line went straight in: what the user ends up seeing is the same.
#include "monitor/wrap_rows.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

class ByteRenderer;
class FlatMemo;

class DisplayBatch : public QObject
{
    Q_OBJECT
public:
    explicit DisplayBatch(FlatMemo *memo);

    // Adds `line` as a new last line.
    void appendLine(const QString &line);
    // Adds the line that is `stamp` followed by the renderings of `bytes`
    // (`renderer`'s, which lives as long as this batch; the last byte
    // ends the line and no other does, but for a CR before that last byte
    // when it is an LF), kept as bytes until it is shown:
    // in a flood nearly every line goes with the next emptying of the box
    // unseen, and a line's rendering is many times its bytes. `width`,
    // `length`: the line's width as advance() adds it up under `metrics`
    // (negative: not known) and its length in characters.
    void appendRenderedLine(const ByteRenderer &renderer, const QString &stamp,
                            const std::uint8_t *bytes, std::size_t count, qreal width,
                            qsizetype length, int metrics);
    // The same for a caller that added up the line's width with advance()
    // under metrics() == `metrics` (a negative width: not known).
    void appendLine(const QString &line, qreal width, int metrics);
    // Adds `text` to the end of the line appendLine() added last, shown or
    // not yet; nothing when that line is gone (emptied, or the user typed
    // after it) or a line of bytes came since.
    void extendLastLine(const QString &text);
    // The width of `text` as the row count adds it up (negative: it must be
    // laid out), and a number that changes whenever those widths may have
    // (new font, new row width).
    qreal advance(QStringView text);
    int metrics()
    {
        if (counterStale_)
            configureCounter();
        return metrics_;
    }
    // Empties the box.
    void clear();
    // Rows the box holds, counting wrapped rows and not counting an empty
    // last row, as it will once flushed.
    int rowCount();

    bool pending() const { return clearPending_ || pendingLines_ > 0; }
    // Brings the box up to date; says how much that took.
    struct Flushed {
        int lines = 0;        // lines put into the box
        bool emptied = false; // the box was emptied first
    };
    Flushed flush();

private:
    void remeasure();
    void configureCounter();
    void dropPending();
    // Puts the lines kept as bytes into pending_, in their places.
    void renderKept();
    void countRows(const QString &line, qreal width, int metrics);

    FlatMemo *memo_;
    WrapRowCounter counter_;
    // Lines not in the box yet, joined by line feeds as they will be
    // inserted: one buffer that keeps its room, not an object per line.
    QString pending_;
    int pendingLines_ = 0;
    // Lines kept as bytes (appendRenderedLine), in runs of one stamp: a
    // run's lines come after pending_'s first `textAt` characters, its
    // bytes are kept_[from, to), and `breakFirst` says whether its first
    // line follows another.
    struct KeptRun {
        qsizetype textAt;
        qsizetype from, to;
        bool breakFirst;
        QString stamp;
        const ByteRenderer *renderer;
    };
    std::vector<KeptRun> keptRuns_;
    QByteArray kept_;
    bool clearPending_ = false;
    int rows_ = 0;
    // The box changed under us (user typing, new width or font): the row
    // count is worked out anew at the next question.
    bool dirty_ = false;
    bool counterStale_ = true;
    int metrics_ = 0;
    // The box ends in an empty line that the next appended line turns
    // into a counted row.
    bool emptyTailCountsOnAppend_ = false;
    bool applying_ = false;
    // The last line appendLine() added is still the box's last line.
    bool lastLineOpen_ = false;
};
