#include "monitor/display_batch.h"

#include "platform/flat_memo.h"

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
}

void DisplayBatch::appendLine(const QString &line)
{
    if (dirty_)
        remeasure();
    if (counterStale_)
        configureCounter();
    pending_.append(line);
    rows_ += counter_.rows(line);
    if (emptyTailCountsOnAppend_) {
        ++rows_;
        emptyTailCountsOnAppend_ = false;
    }
}

void DisplayBatch::clear()
{
    pending_.clear();
    clearPending_ = true;
    rows_ = 0;
    emptyTailCountsOnAppend_ = false;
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
    for (const QString &line : std::as_const(pending_)) {
        rows_ += counter_.rows(line);
        if (emptyTailCountsOnAppend_) {
            ++rows_;
            emptyTailCountsOnAppend_ = false;
        }
    }
}

void DisplayBatch::flush()
{
    if (!pending())
        return;
    applying_ = true;
    QScrollBar *bar = memo_->verticalScrollBar();
    const bool followEnd = clearPending_ || bar->value() >= bar->maximum();
    if (clearPending_) {
        memo_->clear();
        clearPending_ = false;
    }
    if (!pending_.isEmpty()) {
        QTextDocument *doc = memo_->document();
        QTextCursor cursor(doc);
        cursor.movePosition(QTextCursor::End);
        if (!doc->isEmpty())
            cursor.insertBlock();
        cursor.insertText(pending_.join(QLatin1Char('\n')));
        pending_.clear();
    }
    if (followEnd)
        bar->setValue(bar->maximum());
    applying_ = false;
}
