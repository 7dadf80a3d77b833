#include "transfer/send_ledger.h"

#include <algorithm>

namespace
{

// "51235" as "51,235": the shop reads counts of this size at a glance.
QString grouped(qint64 n)
{
    QString digits = QString::number(n < 0 ? -n : n);
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, QLatin1Char(','));
    return n < 0 ? QLatin1Char('-') + digits : digits;
}

} // namespace

QString stoppedText(const SendPosition &where)
{
    const QString count =
        QStringLiteral("%1 of %2 characters").arg(grouped(where.chars), grouped(where.totalChars));
    if (where.line == 0)
        return QStringLiteral("Stopped before line 1, %1").arg(count);
    QString line = QStringLiteral("Stopped after line %1").arg(where.line);
    if (!where.blockNumber.isEmpty())
        line += QStringLiteral(" (%1)").arg(QString::fromLatin1(where.blockNumber));
    return line + QStringLiteral(", ") + count;
}

QByteArray blockNumberOf(const QByteArray &line)
{
    qsizetype i = 0;
    const auto skipBlanks = [&] {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
    };
    skipBlanks();
    if (i < line.size() && line[i] == '/') {
        ++i;
        // A block delete may carry its level digit: "/2 N100".
        while (i < line.size() && line[i] >= '0' && line[i] <= '9')
            ++i;
        skipBlanks();
    }
    if (i >= line.size() || (line[i] != 'N' && line[i] != 'n'))
        return {};
    const qsizetype digits = ++i;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9')
        ++i;
    if (i == digits)
        return {};
    return 'N' + line.mid(digits, i - digits);
}

void SendLedger::reset()
{
    *this = SendLedger();
}

void SendLedger::add(const QByteArray &line, qint64 wireBytes, qint64 leadBytes)
{
    const qsizetype kept = std::min(line.size(), kTextKept);
    text_.append(line.constData(), kept);
    textEnd_ += kept;
    handed_ += wireBytes;
    const qint64 charsBefore = queued_.empty() ? done_.charsEnd : queued_.back().charsEnd;
    queued_.push_back(Entry{handed_, charsBefore + line.size(), textEnd_, ++lines_, leadBytes});
}

void SendLedger::delivered(qint64 bytes)
{
    bytes = std::min(bytes, handed_);
    if (bytes <= delivered_)
        return;
    delivered_ = bytes;
    if (queued_.empty() || queued_.front().wireEnd > delivered_)
        return;
    Entry last = done_;
    qint64 lastBegin = done_.textEnd;
    while (!queued_.empty() && queued_.front().wireEnd <= delivered_) {
        lastBegin = last.textEnd;
        last = queued_.front();
        queued_.pop_front();
    }
    // Only the last whole line's text is wanted: one copy however many
    // lines went since the last look.
    doneText_ = textOf(lastBegin, last.textEnd);
    done_ = last;
    // What the queued lines still need begins where the last whole line's
    // text ends; the rest goes once it is a good share of the buffer, so
    // each byte is moved a bounded number of times.
    const qint64 consumed = done_.textEnd - textBase_;
    if (consumed > 4096 && consumed * 2 > text_.size()) {
        text_.remove(0, consumed);
        textBase_ = done_.textEnd;
    }
}

QByteArray SendLedger::textOf(qint64 begin, qint64 end) const
{
    return text_.mid(begin - textBase_, end - begin);
}

qint64 SendLedger::deliveredChars() const
{
    if (queued_.empty())
        return done_.charsEnd;
    const Entry &next = queued_.front();
    const qint64 textBegin = done_.wireEnd + next.lead;
    const qint64 chars = next.charsEnd - done_.charsEnd;
    // Bytes of its line end that left count for nothing more, nor do the
    // leader and marks before its text.
    return done_.charsEnd + std::clamp<qint64>(delivered_ - textBegin, 0, chars);
}

QByteArray SendLedger::lineShown() const
{
    if (!queued_.empty() && delivered_ > done_.wireEnd)
        return textOf(done_.textEnd, queued_.front().textEnd);
    return doneText_;
}

qint64 SendLedger::lineUnderWay() const
{
    return queued_.empty() ? done_.line : queued_.front().line;
}

SendPosition SendLedger::position(qint64 totalChars) const
{
    SendPosition where;
    where.line = done_.line;
    where.blockNumber = blockNumberOf(doneText_);
    where.chars = deliveredChars();
    where.totalChars = totalChars;
    return where;
}
