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
    void add(const std::uint8_t *bytes, std::size_t count, const Block &block,
             MonitorLineOutput &out);

    // The line being collected: its stamp, then its bytes' renderings;
    // empty until its first byte.
    const QString &currentLine() const { return currentLine_; }
    // Lines completed since creation or the last resetCount().
    int receivedCount() const { return received_; }
    void resetCount() { received_ = 0; }
    // A completed line waits for the log: its CR was the last byte so far.
    bool logHeld() const { return logHeld_; }
    // Logs that line now (the log is being saved: it is complete).
    void releaseHeldLog(MonitorLineOutput &out);

private:
    // What the steps of a line read once per block rather than once per
    // line: the clock and the stamp it gives (the bytes of one block
    // arrived together).
    struct Run {
        const Block &block;
        bool haveStamp = false;
        QString stamp;
    };
    void takeStamp(Run &run, MonitorLineOutput &out);
    // Starts the current line with the stamp of the block its first byte
    // came in.
    void beginLine(Run &run, MonitorLineOutput &out);
    // Steps of a completed line: show, log, count. `heldOpen`: it ended on
    // the block's last byte, a CR, so an LF at the start of the next block
    // still belongs to it; its log entry waits.
    void completeLine(Run &run, bool heldOpen, MonitorLineOutput &out);
    // That LF, added to the line shown and to the one waiting for the log.
    void extendEndedLine(MonitorLineOutput &out);
    // From bytes[i], while not logging: the lines of the block that begin
    // right after a completed line and end in it; returns where the rest
    // starts.
    std::size_t addWholeLines(const std::uint8_t *bytes, std::size_t i, std::size_t count, Run &run,
                              MonitorLineOutput &out);
    // Brings the widths below in step with the output's metrics.
    void checkWidths(MonitorLineOutput &out);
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
