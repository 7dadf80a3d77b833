#pragma once
// A monitor's line model, without a widget: relayed bytes in, stamped
// display lines, the count and the log's lines out. A line begins with the
// stamp of the moment its first byte arrived and ends after a byte that is
// not shown as itself; an LF right after a CR ends the same line (CR LF is
// one line end), even when the two come in different blocks. How the bytes
// were split into blocks changes nothing.
//
// The lines go to a MonitorLineOutput in the order they complete; the
// monitor window draws them, a test records them. The width of each line is
// worked out as the line is built (a busy relay completes tens of
// thousands of lines a second, and the box's row count needs it), from the
// output's measure, under the output's metrics.
#include "monitor/byte_renderer.h"
#include "monitor/time_stamp.h"

#include <QString>
#include <QStringView>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>

// What the assembled lines go to, and how it measures them.
class MonitorLineOutput
{
public:
    virtual ~MonitorLineOutput() = default;

    // A number that changes whenever the widths advance() gives may have
    // (new font, new row width).
    virtual int metrics() = 0;
    // The width of `text`; negative when it must be laid out to know.
    virtual qreal advance(QStringView text) = 0;

    // A completed line, with its width under `metrics` (negative: not
    // known).
    virtual void showLine(const QString &line, qreal width, int metrics) = 0;
    // A completed line that began and ended within one block: `stamp`
    // followed by the renderings of `bytes` (`renderer`'s), which the
    // output may keep as bytes until it draws them. `length` is the line's
    // length in characters.
    virtual void showBytes(const ByteRenderer &renderer, const QString &stamp,
                           const std::uint8_t *bytes, std::size_t count, qreal width,
                           qsizetype length, int metrics) = 0;
    // `text` (an LF's rendering) added to the last line shown: the line
    // whose CR ended the block before.
    virtual void extendShown(const QString &text) = 0;
    // A completed line for the log.
    virtual void log(const QString &line) = 0;
    // After every completed line (shown or not) and every extension.
    virtual void lineDone() = 0;
};

class MonitorLineAssembler
{
public:
    explicit MonitorLineAssembler(const QLocale &locale = QLocale::system());

    // The control bytes' names, as the renderer shows them.
    void setControlNames(const ControlNameTable &names);
    const ByteRenderer &renderer() const { return renderer_; }

    // How one block is taken.
    struct Block {
        // Pause: lines are counted and logged but not shown.
        bool paused = false;
        bool logging = false;
        // The clock of the stamps, milliseconds since the epoch (empty:
        // TimeStampText::now()); read once per block, and only when a line
        // begins in it.
        const std::function<qint64()> *clock = nullptr;
    };
    // `Output` is a MonitorLineOutput; when it is a final class its calls
    // go straight to it (a busy relay completes a line every few bytes).
    template <class Output>
    void add(const std::uint8_t *bytes, std::size_t count, const Block &block, Output &out);

    // The line being collected: its stamp, then its bytes' renderings;
    // empty until its first byte.
    const QString &currentLine() const { return currentLine_; }
    // Lines completed since creation or the last resetCount().
    int receivedCount() const { return received_; }
    void resetCount() { received_ = 0; }
    // A completed line waits for the log: its CR was the last byte so far.
    bool logHeld() const { return logHeld_; }
    // Logs that line now (the log is being saved: it is complete).
    template <class Output> void releaseHeldLog(Output &out);

private:
    // What the steps of a line read once per block rather than once per
    // line: the clock and the stamp it gives (the bytes of one block
    // arrived together).
    struct Run {
        const Block &block;
        bool haveStamp = false;
        QString stamp;
    };
    template <class Output> void takeStamp(Run &run, Output &out);
    // Starts the current line with the stamp of the block its first byte
    // came in.
    template <class Output> void beginLine(Run &run, Output &out);
    // Steps of a completed line: show, log, count. `heldOpen`: it ended on
    // the block's last byte, a CR, so an LF at the start of the next block
    // still belongs to it; its log entry waits.
    template <class Output> void completeLine(Run &run, bool heldOpen, Output &out);
    // That LF, added to the line shown and to the one waiting for the log.
    template <class Output> void extendEndedLine(Output &out);
    // From bytes[i], while not logging: the lines of the block that begin
    // right after a completed line and end in it; returns where the rest
    // starts.
    template <class Output>
    std::size_t addWholeLines(const std::uint8_t *bytes, std::size_t i, std::size_t count, Run &run,
                              Output &out);
    // Brings the widths below in step with the output's metrics.
    template <class Output> void checkWidths(Output &out);
    void addWidth(qreal &width, std::uint8_t byte) const
    {
        if (width >= 0) {
            const qreal w = byteWidths_[byte];
            width = w < 0 ? -1 : width + w;
        }
    }

    ByteRenderer renderer_;
    TimeStampText stamps_;
    QString currentLine_;
    int received_ = 0;
    // The widths under the output's metrics widthMetrics_: of every byte's
    // rendering, of the stamp widthStamp_, and of the current line as it
    // grew (negative: not known).
    int widthMetrics_ = -1;
    std::array<qreal, 256> byteWidths_{};
    QString widthStamp_;
    qreal stampWidth_ = -1;
    qreal currentWidth_ = 0;
    // The last completed line ended with a CR that was the last byte of
    // its block; whether that line was shown; its text while it waits for
    // the log (logHeld_).
    bool afterCr_ = false;
    bool endedShown_ = false;
    bool logHeld_ = false;
    QString heldLog_;
};

// The steps, for the output each caller has.
namespace monitor_lines_detail
{
constexpr std::uint8_t carriageReturn = 0x0D;
constexpr std::uint8_t lineFeed = 0x0A;
} // namespace monitor_lines_detail

template <class Output>
inline void MonitorLineAssembler::add(const std::uint8_t *bytes, std::size_t count,
                                      const Block &block, Output &out)
{
    static_assert(std::is_base_of_v<MonitorLineOutput, Output>);
    if (count == 0)
        return;
    checkWidths(out);
    Run run{block, false, {}};
    std::size_t i = 0;
    if (afterCr_) {
        // The block before ended on the CR of a line: an LF now is that
        // line's end still, the CR LF of one line end.
        afterCr_ = false;
        if (bytes[0] == monitor_lines_detail::lineFeed) {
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
            if (b != monitor_lines_detail::carriageReturn)
                break;
            if (i == count) {
                // The LF that may follow comes with a later block.
                heldOpen = true;
                break;
            }
            if (bytes[i] != monitor_lines_detail::lineFeed)
                break;
            b = bytes[i++];
        }
        completeLine(run, heldOpen, out);
        if (!block.logging)
            i = addWholeLines(bytes, i, count, run, out);
    }
}

template <class Output> inline void MonitorLineAssembler::takeStamp(Run &run, Output &out)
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

template <class Output> inline void MonitorLineAssembler::beginLine(Run &run, Output &out)
{
    takeStamp(run, out);
    // Refilled in place: the line keeps its room, so a busy line does not
    // cost an allocation per line.
    currentLine_ += run.stamp;
    currentWidth_ = stampWidth_;
}

template <class Output>
inline std::size_t MonitorLineAssembler::addWholeLines(const std::uint8_t *bytes, std::size_t i,
                                                       std::size_t count, Run &run, Output &out)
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
    const qreal lineFeedWidth = byteWidths_[monitor_lines_detail::lineFeed];
    const qsizetype lineFeedLength = renderer_.rendering(monitor_lines_detail::lineFeed).size();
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
                if (b == monitor_lines_detail::carriageReturn) {
                    if (end == count)
                        return i;
                    if (bytes[end] == monitor_lines_detail::lineFeed) {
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

template <class Output> inline void MonitorLineAssembler::checkWidths(Output &out)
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

template <class Output>
inline void MonitorLineAssembler::completeLine(Run &run, bool heldOpen, Output &out)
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

template <class Output> inline void MonitorLineAssembler::extendEndedLine(Output &out)
{
    const QString &lf = renderer_.rendering(monitor_lines_detail::lineFeed);
    if (endedShown_)
        out.extendShown(lf);
    if (logHeld_)
        heldLog_ += lf;
}

template <class Output> inline void MonitorLineAssembler::releaseHeldLog(Output &out)
{
    if (!logHeld_)
        return;
    logHeld_ = false;
    out.log(heldLog_);
    heldLog_.resize(0);
}
