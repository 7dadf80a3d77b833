#include "monitor/display_batch.h"

#include "widgets/flat_memo.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

DisplayBatch::DisplayBatch(FlatMemo *memo) : QObject(memo), memo_(memo)
{
    connect(memo_, &FlatMemo::layoutChanged, this, [this] {
        counterStale_ = true;
        dirty_ = true;
    });
    connect(memo_->document(), &QTextDocument::contentsChange, this, [this](int, int, int) {
        if (!applying_)
            dirty_ = true;
    });
}

void DisplayBatch::configureCounter()
{
    counter_.configure(memo_->document()->defaultFont(), memo_->textRowWidth(),
                       memo_->document()->defaultTextOption());
    counterStale_ = false;
    ++metrics_;
}

void DisplayBatch::appendLine(const QString &line)
{
    appendLine(line, -1, -1);
}

void DisplayBatch::appendLine(const QString &line, qreal width, int metrics)
{
    if (dirty_)
        remeasure();
    if (counterStale_)
        configureCounter();
    if (pendingLines_ > 0)
        pending_ += QLatin1Char('\n');
    pending_ += line;
    ++pendingLines_;
    rows_ += counter_.rows(line, metrics == metrics_ ? width : -1);
    if (emptyTailCountsOnAppend_) {
        ++rows_;
        emptyTailCountsOnAppend_ = false;
    }
}

void DisplayBatch::clear()
{
    dropPending();
    clearPending_ = true;
    rows_ = 0;
    emptyTailCountsOnAppend_ = false;
}

int DisplayBatch::metrics()
{
    if (counterStale_)
        configureCounter();
    return metrics_;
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
    if (!clearPending_) {
        QTextDocument *doc = memo_->document();
        const QTextBlock last = doc->lastBlock();
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
            if (b == last && b.length() <= 1) {
                // An empty last row is where typing would go, not a line;
                // it becomes one when a line is appended after it.
                emptyTailCountsOnAppend_ = !doc->isEmpty();
                break;
            }
            rows_ += counter_.rows(b.text());
        }
    }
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
    const bool followEnd = clearPending_ || bar->value() >= bar->maximum();
    if (clearPending_) {
        memo_->clear();
        clearPending_ = false;
    }
    if (pendingLines_ > 0) {
        QTextDocument *doc = memo_->document();
        QTextCursor cursor(doc);
        cursor.movePosition(QTextCursor::End);
        if (!doc->isEmpty())
            cursor.insertBlock();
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
    pendingLines_ = 0;
}
