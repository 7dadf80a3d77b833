/*
 * Lines gather as text in pending_ or as bytes in kept_, and flush() puts them into the box in one
 * insertion, after a waiting clear. rows_ is counted as each line arrives, for the box as it will
 * stand after the flush, so flush() does not touch it. When dirty_ is set, the next append or
 * rowCount() counts box and waiting lines anew; counterStale_ has the counter configured before it
 * measures again. applying_ marks the batch's own edits, which must not set off a recount.
 */
#include "monitor/display_batch.h"

#include "monitor/byte_renderer.h"
#include "widgets/flat_memo.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace
{

constexpr std::uint8_t carriageReturn = 0x0D;
constexpr std::uint8_t lineFeed = 0x0A;

} // namespace

DisplayBatch::DisplayBatch(FlatMemo *memo) : QObject(memo), memo_(memo)
{
    connect(memo_, &FlatMemo::layoutChanged, this, [this] {
        counterStale_ = true;
        dirty_ = true;
    });
    connect(memo_->document(), &QTextDocument::contentsChange, this, [this](int, int, int) {
        if (!applying_) {
            dirty_ = true;
            lastLineOpen_ = false;
        }
    });
}

void DisplayBatch::configureCounter()
{
    counter_.configure(memo_->document()->defaultFont(), memo_->textRowWidth(),
                       memo_->document()->defaultTextOption());
    counterStale_ = false;
    // A width added up under an earlier number no longer matches, and countRows() then drops it.
    ++metrics_;
}

void DisplayBatch::appendLine(const QString &line)
{
    // metrics_ starts at 0 and only rises, so -1 never matches and the line is measured here.
    appendLine(line, -1, -1);
}

void DisplayBatch::appendLine(const QString &line, qreal width, int metrics)
{
    // Must come before the line is added: remeasure() counts all waiting lines, and countRows()
    // below would count this one a second time.
    if (dirty_)
        remeasure();
    if (counterStale_)
        configureCounter();
    // Tests the line count, not the text: pending_ can be empty while an empty line or lines kept
    // as bytes already wait.
    if (pendingLines_ > 0)
        pending_ += QLatin1Char('\n');
    pending_ += line;
    ++pendingLines_;
    countRows(line, width, metrics);
    lastLineOpen_ = true;
}

void DisplayBatch::extendLastLine(const QString &text)
{
    if (!lastLineOpen_)
        return;
    if (dirty_)
        remeasure();
    if (counterStale_)
        configureCounter();
    if (pendingLines_ > 0) {
        // Not shown yet: the tail of the pending text.
        const qsizetype from = pending_.lastIndexOf(QLatin1Char('\n')) + 1;
        // Takes the line's old rows off before it grows and adds its new ones after: a line going
        // from one row to two changes rows_ by 1. With no line feed in pending_, `from` is -1 + 1
        // = 0, the whole text.
        rows_ -= counter_.rows(pending_.mid(from));
        pending_ += text;
        rows_ += counter_.rows(pending_.mid(from));
        return;
    }
    // In the box already: its last block, which may now wrap once more.
    QTextDocument *doc = memo_->document();
    const QString before = doc->lastBlock().text();
    QScrollBar *bar = memo_->verticalScrollBar();
    // Read before the insertion, which can raise the maximum and make a box at its end look
    // scrolled up.
    const bool followEnd = bar->value() >= bar->maximum();
    applying_ = true;
    QTextCursor cursor(doc);
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    applying_ = false;
    if (followEnd)
        bar->setValue(bar->maximum());
    rows_ += counter_.rows(before + text) - counter_.rows(before);
}

void DisplayBatch::countRows(const QString &line, qreal width, int metrics)
{
    rows_ += counter_.rows(line, metrics == metrics_ ? width : -1);
    // The box's empty last line was left uncounted; a line after it makes it a row, so a one-row
    // line adds 2.
    if (emptyTailCountsOnAppend_) {
        ++rows_;
        emptyTailCountsOnAppend_ = false;
    }
}

void DisplayBatch::appendRenderedLine(const ByteRenderer &renderer, const QString &stamp,
                                      const std::uint8_t *bytes, std::size_t count, qreal width,
                                      qsizetype length, int metrics)
{
    if (dirty_)
        remeasure();
    if (counterStale_)
        configureCounter();
    // This line's text is not in pending_, so extendLastLine() would lengthen an earlier line
    // instead.
    lastLineOpen_ = false;
    // One more line of the last run of kept lines, or the first of a new
    // run after the text lines that came since. A line that begins with an
    // LF after one that ended with a CR (lines between them went unshown)
    // begins a run too, since within a run that LF would end the line
    // before.
    if (keptRuns_.empty() || keptRuns_.back().textAt != pending_.size() ||
        keptRuns_.back().stamp.constData() != stamp.constData() ||
        keptRuns_.back().renderer != &renderer ||
        (count > 0 && bytes[0] == lineFeed && kept_.endsWith(char(carriageReturn)))) {
        // The run starts out empty, with `to` equal to `from`, and grows as bytes are added.
        // Stamps are compared by their data pointer, so an equal text in another buffer merely
        // starts a new run.
        keptRuns_.push_back(
            {pending_.size(), kept_.size(), kept_.size(), pendingLines_ > 0, stamp, &renderer});
    }
    kept_.append(reinterpret_cast<const char *>(bytes), qsizetype(count));
    keptRuns_.back().to = kept_.size();
    ++pendingLines_;
    // A line sure to fit one row is counted without building its text.
    if (metrics == metrics_ && width >= 0 && counter_.fitsOneRow(length, width)) {
        rows_ += 1;
        if (emptyTailCountsOnAppend_) {
            ++rows_;
            emptyTailCountsOnAppend_ = false;
        }
        return;
    }
    // Near the row width, or the width not known: laid out as the text it
    // will be.
    QString line = stamp;
    for (std::size_t i = 0; i < count; ++i)
        line += renderer.rendering(bytes[i]);
    countRows(line, width, metrics);
}

// Merges text and kept lines in order of arrival. With pending_ "A\nB" and a kept line X at textAt
// 1, the result is "A", "\nX", "\nB". pendingLines_ stays as it is, since it already counts the
// kept lines, and a second call finds no runs and does nothing.
void DisplayBatch::renderKept()
{
    if (keptRuns_.empty())
        return;
    QString text;
    const char *kept = kept_.constData();
    qsizetype at = 0;
    for (const KeptRun &run : keptRuns_) {
        text += QStringView(pending_).mid(at, run.textAt - at);
        at = run.textAt;
        bool lineStart = true;
        bool needBreak = run.breakFirst;
        for (qsizetype i = run.from; i < run.to; ++i) {
            if (lineStart) {
                if (needBreak)
                    text += QLatin1Char('\n');
                text += run.stamp;
                needBreak = true;
            }
            const auto b = static_cast<std::uint8_t>(kept[i]);
            text += run.renderer->rendering(b);
            // Line ends are found again from the bytes: a CR with an LF next in the run leaves the
            // break to the LF, so CR LF ends one line, not two.
            lineStart =
                ByteRenderer::endsLine(b) && !(b == carriageReturn && i + 1 < run.to &&
                                               static_cast<std::uint8_t>(kept[i + 1]) == lineFeed);
        }
    }
    text += QStringView(pending_).mid(at);
    pending_ = std::move(text);
    keptRuns_.clear();
    kept_.resize(0);
}

void DisplayBatch::clear()
{
    lastLineOpen_ = false;
    // Lines still waiting would be wiped by this clear anyway, so they never reach the box. The
    // box itself keeps its old text until flush().
    dropPending();
    clearPending_ = true;
    rows_ = 0;
    emptyTailCountsOnAppend_ = false;
}

qreal DisplayBatch::advance(QStringView text)
{
    if (counterStale_)
        configureCounter();
    return counter_.advance(text);
}

int DisplayBatch::rowCount()
{
    if (dirty_)
        remeasure();
    return rows_;
}

void DisplayBatch::remeasure()
{
    if (counterStale_)
        configureCounter();
    dirty_ = false;
    rows_ = 0;
    emptyTailCountsOnAppend_ = false;
    // With a clear waiting, the box's present text is about to go and counts for nothing.
    if (!clearPending_) {
        QTextDocument *doc = memo_->document();
        const QTextBlock last = doc->lastBlock();
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
            // A block's length includes its separator, so an empty one has length 1. A wholly
            // empty document also has such a block, but the first line goes into it and no extra
            // row arises.
            if (b == last && b.length() <= 1) {
                // An empty last row is where typing would go, not a line;
                // it becomes one when a line is appended after it.
                emptyTailCountsOnAppend_ = !doc->isEmpty();
                break;
            }
            rows_ += counter_.rows(b.text());
        }
    }
    // The kept lines must be in pending_ before it is split, or their rows would be missed.
    renderKept();
    // Splitting an empty string still gives one entry, which would count as a row when nothing
    // waits.
    const QStringList lines = pendingLines_ > 0 ? pending_.split(QLatin1Char('\n')) : QStringList();
    for (const QString &line : lines) {
        rows_ += counter_.rows(line);
        if (emptyTailCountsOnAppend_) {
            ++rows_;
            emptyTailCountsOnAppend_ = false;
        }
    }
}

DisplayBatch::Flushed DisplayBatch::flush()
{
    Flushed done;
    if (!pending())
        return done;
    done.lines = pendingLines_;
    done.emptied = clearPending_;
    applying_ = true;
    QScrollBar *bar = memo_->verticalScrollBar();
    // After a clear the old scroll position means nothing, so the box goes to its end; otherwise
    // it follows only if it was there already.
    const bool followEnd = clearPending_ || bar->value() >= bar->maximum();
    if (clearPending_) {
        memo_->clear();
        clearPending_ = false;
    }
    if (pendingLines_ > 0) {
        QTextDocument *doc = memo_->document();
        QTextCursor cursor(doc);
        cursor.movePosition(QTextCursor::End);
        // In an empty box the first line takes the block already there; a new block would leave a
        // blank line on top.
        if (!doc->isEmpty())
            cursor.insertBlock();
        renderKept();
        cursor.insertText(pending_);
        dropPending();
    }
    if (followEnd)
        bar->setValue(bar->maximum());
    applying_ = false;
    return done;
}

void DisplayBatch::dropPending()
{
    // Keeps the buffer's room for the next batch, unless one huge line
    // made it large.
    if (pending_.capacity() > (1 << 20))
        pending_ = QString();
    else
        pending_.resize(0);
    if (kept_.capacity() > (1 << 20))
        kept_ = QByteArray();
    else
        kept_.resize(0);
    // The runs hold offsets into both buffers, so they have to go together with them.
    keptRuns_.clear();
    pendingLines_ = 0;
}
