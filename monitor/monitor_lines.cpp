#include "monitor/monitor_lines.h"

#include <utility>

namespace
{

constexpr std::uint8_t carriageReturn = 0x0D;
constexpr std::uint8_t lineFeed = 0x0A;

} // namespace

MonitorLineAssembler::MonitorLineAssembler(const QLocale &locale) : stamps_(locale) {}

void MonitorLineAssembler::setControlNames(const ControlNameTable &names)
{
    renderer_.build(names);
    // The renderings' widths go with them.
    widthMetrics_ = -1;
}

void MonitorLineAssembler::add(const std::uint8_t *bytes, std::size_t count, const Block &block,
                               MonitorLineOutput &out)
{
    if (count == 0)
        return;
    checkWidths(out);
    Run run{block, false, {}};
    std::size_t i = 0;
    if (afterCr_) {
        // The block before ended on the CR of a line: an LF now is that
        // line's end still, the CR LF of one line end.
        afterCr_ = false;
        if (bytes[0] == lineFeed) {
            extendEndedLine(out);
            i = 1;
        }
        releaseHeldLog(out);
        if (!block.logging)
            i = addWholeLines(bytes, i, count, run, out);
    }
    while (i < count) {
        // A line's stamp is the moment of its first byte.
        if (currentLine_.isEmpty())
            beginLine(run, out);
        // The bytes shown as themselves, up to the next one that ends the
        // line, go in with one resize instead of an append each: in a flood
        // of binary data the main thread's rate is the relay's rate.
        std::size_t end = i;
        while (end < count && !ByteRenderer::endsLine(bytes[end]))
            ++end;
        if (end > i) {
            const qsizetype at = currentLine_.size();
            currentLine_.resize(at + qsizetype(end - i));
            QChar *to = currentLine_.data() + at;
            for (; i < end; ++i) {
                const std::uint8_t b = bytes[i];
                *to++ = QChar(char16_t(b)); // shown as itself (ByteRenderer)
                addWidth(currentWidth_, b);
            }
        }
        if (i == count)
            break;
        std::uint8_t b = bytes[i++];
        bool heldOpen = false;
        for (;;) {
            currentLine_ += renderer_.rendering(b);
            addWidth(currentWidth_, b);
            if (b != carriageReturn)
                break;
            if (i == count) {
                // The LF that may follow comes with a later block.
                heldOpen = true;
                break;
            }
            if (bytes[i] != lineFeed)
                break;
            b = bytes[i++];
        }
        completeLine(run, heldOpen, out);
        if (!block.logging)
            i = addWholeLines(bytes, i, count, run, out);
    }
}

void MonitorLineAssembler::takeStamp(Run &run, MonitorLineOutput &out)
{
    // The bytes of one block arrived together: one look at the clock serves
    // every line that begins in it.
    if (run.haveStamp)
        return;
    const std::function<qint64()> *clock = run.block.clock;
    run.stamp = stamps_.stamp(clock && *clock ? (*clock)() : TimeStampText::now());
    run.haveStamp = true;
    // The output may have taken new metrics since the widths were known.
    checkWidths(out);
    // The stamp's text changes once a second; its width is measured then.
    if (run.stamp != widthStamp_) {
        widthStamp_ = run.stamp;
        stampWidth_ = out.advance(run.stamp);
    }
}

void MonitorLineAssembler::beginLine(Run &run, MonitorLineOutput &out)
{
    takeStamp(run, out);
    // Refilled in place: the line keeps its room, so a busy line does not
    // cost an allocation per line.
    currentLine_ += run.stamp;
    currentWidth_ = stampWidth_;
}

std::size_t MonitorLineAssembler::addWholeLines(const std::uint8_t *bytes, std::size_t i,
                                                std::size_t count, Run &run, MonitorLineOutput &out)
{
    // A line that starts and ends within the block is the block's stamp and
    // its bytes' renderings: the output may keep the bytes and render the
    // few lines it ends up showing. A line that goes on past the block, or
    // whose CR ends the block (its LF may come next), is the caller's.
    if (i == count)
        return i;
    takeStamp(run, out);
    const QString &stamp = run.stamp;
    const int metrics = widthMetrics_;
    const qreal lineFeedWidth = byteWidths_[lineFeed];
    const qsizetype lineFeedLength = renderer_.rendering(lineFeed).size();
    while (i < count) {
        qreal width = stampWidth_;
        qsizetype length = stamp.size();
        std::size_t end = i;
        for (;;) {
            if (end == count)
                return i;
            const std::uint8_t b = bytes[end++];
            addWidth(width, b);
            if (ByteRenderer::endsLine(b)) {
                length += renderer_.rendering(b).size();
                if (b == carriageReturn) {
                    if (end == count)
                        return i;
                    if (bytes[end] == lineFeed) {
                        ++end;
                        width = width < 0 || lineFeedWidth < 0 ? -1 : width + lineFeedWidth;
                        length += lineFeedLength;
                    }
                }
                break;
            }
            ++length;
        }
        if (!run.block.paused)
            out.showBytes(renderer_, stamp, bytes + i, end - i, width, length, metrics);
        i = end;
        ++received_;
        out.lineDone();
        // The output may have taken new metrics while it counted the line:
        // the next lines go the way the caller takes them.
        if (out.metrics() != metrics) {
            checkWidths(out);
            return i;
        }
    }
    return i;
}

void MonitorLineAssembler::checkWidths(MonitorLineOutput &out)
{
    const int metrics = out.metrics();
    if (metrics == widthMetrics_)
        return;
    widthMetrics_ = metrics;
    for (int b = 0; b < 256; ++b)
        byteWidths_[std::size_t(b)] = out.advance(renderer_.rendering(uchar(b)));
    widthStamp_ = QString();
    stampWidth_ = -1;
    currentWidth_ = out.advance(currentLine_);
}

void MonitorLineAssembler::completeLine(Run &run, bool heldOpen, MonitorLineOutput &out)
{
    endedShown_ = !run.block.paused;
    if (endedShown_)
        out.showLine(currentLine_, currentWidth_, widthMetrics_);
    if (run.block.logging) {
        if (heldOpen) {
            // Logged once its line end is known; the buffers trade places,
            // so the next line still finds room.
            std::swap(heldLog_, currentLine_);
            logHeld_ = true;
        } else {
            out.log(currentLine_);
        }
    }
    afterCr_ = heldOpen;
    ++received_;
    out.lineDone();
    currentLine_.resize(0);
    // The output may have taken new metrics while it counted the line.
    checkWidths(out);
    currentWidth_ = 0;
}

void MonitorLineAssembler::extendEndedLine(MonitorLineOutput &out)
{
    const QString &lf = renderer_.rendering(lineFeed);
    if (endedShown_)
        out.extendShown(lf);
    if (logHeld_)
        heldLog_ += lf;
}

void MonitorLineAssembler::releaseHeldLog(MonitorLineOutput &out)
{
    if (!logHeld_)
        return;
    logHeld_ = false;
    out.log(heldLog_);
    heldLog_.resize(0);
}
