#pragma once
// The line monitor window: shows the traffic that arrives on one port of
// the two-port relay, counts it in lines and can log it to a file. It knows
// nothing of ports; its owner (the main window) hears Start and Stop
// through OnStart and OnStop and hands it every received block through
// AddReceivedData.
#include "monitor/byte_renderer.h"
#include "monitor/log_spool.h"
#include "monitor/time_stamp.h"
#include "ui/dialogs.h"
#include "ui/text_size_target.h"

#include <QMdiSubWindow>
#include <QTimer>
#include <array>
#include <cstddef>
#include <cstdint>

#include <exception>
#include <functional>

class ActivityAnimation;
class DisplayBatch;
class FlatButton;
class FlatMemo;
class FlatPanel;
class QLabel;
class QMdiArea;
class WindowPlacement;
class TitleStrip;

class MonitorWindow : public QMdiSubWindow, public TextSizeTarget
{
    Q_OBJECT
public:
    // Lines the text box may hold; the line that takes it past this many
    // rows empties it.
    static constexpr int MaxMemoLines = 500;

    // Builds the window inside `clientArea` (the main window's document
    // area, which then owns it; may be null for a window of its own),
    // restores its placement and shows it. Its name is "Ruduvov1", or
    // "Ruduvov1_1" and so on when that is taken, and names its placement
    // section.
    explicit MonitorWindow(QMdiArea *clientArea);
    ~MonitorWindow() override;

    // Controls, by their design names.
    TitleStrip *TitleBar = nullptr;
    FlatPanel *ButtonBar = nullptr;
    FlatButton *StartButton = nullptr; // Start
    FlatButton *StopButton = nullptr;  // Stop
    FlatButton *SaveButt = nullptr;
    FlatButton *PauseButt = nullptr;
    ActivityAnimation *Activity = nullptr;
    FlatMemo *Memo = nullptr;
    FlatPanel *Counter = nullptr;
    QLabel *Lines = nullptr;
    QLabel *SavingTo = nullptr;
    FileDialogOptions SaveDialog;
    WindowPlacement *Placement = nullptr;

    // State.
    // The line being collected: its stamp, then its bytes' renderings;
    // empty until its first byte.
    QString CurrentLine;
    LogSpool LogLines;     // every line completed while logging, since creation; on disk
    QString LogFileName;   // empty: not logging
    int ReceivedCount = 0; // lines completed since creation or the last Stop
    ControlNameTable ControlNames;

    // Raised with the window as sender: Start before the animation starts,
    // Stop after the log is saved and before the animation stops.
    std::function<void(QObject *Sender)> OnStart;
    std::function<void(QObject *Sender)> OnStop;

    // Received bytes of any value. A line begins with the stamp of the
    // moment its first byte arrived and ends after a byte that is not shown
    // as itself; an LF right after a CR ends the same line (CR LF is one
    // line end). How the bytes were split into blocks changes nothing.
    void AddReceivedData(const QByteArray &block);
    void AddReceivedBytes(const std::uint8_t *bytes, std::size_t count);

    // The Font Size command: text size of the text box, in points.
    void SetTextSize(int points) override;

    // Shows the stopped state (Stop down, no animation) without the Stop
    // sequence: the owner's port stopped by itself.
    void ShowStopped();

    // Lines and counters reach the text box and the status area in
    // batches, between repaints; this brings them up to date at once.
    void FlushDisplay();
    bool DisplayPending() const;

    // The clock of the line stamps, milliseconds since the epoch; the
    // system clock unless replaced (tests pin it).
    std::function<qint64()> Clock;

    // Handlers.
    void FormCreate();
    void FormDestroy();
    void InitControlNames();
    void StartClick();
    void StopClick();
    void SaveButtClick();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildControls();
    void SaveLog();
    // Saves the log and ends logging. A log that cannot be written keeps
    // logging on to that file, so nothing is lost and the next save tries
    // again; the failure is handed back for the caller to raise once its
    // own steps are done.
    std::exception_ptr EndLogging();
    void showSavingTo();
    void scheduleRefresh();
    // What the steps of a line read once per received run rather than
    // once per line: Pause, and the clock and the stamp it gives (the
    // bytes of one run arrived together).
    struct RunState {
        bool paused = false;
        bool haveNow = false;
        qint64 now = 0;
        QString stamp;
    };
    void takeStamp(RunState &run);
    // Starts CurrentLine with the stamp of the run its first byte came in.
    void beginLine(RunState &run);
    // Steps of a completed line: show, log, the 500-row rule, the counts.
    // `heldOpen`: it ended on the run's last byte, a CR, so an LF at the
    // start of the next run still belongs to it; its log entry waits.
    void completeLine(RunState &run, bool heldOpen);
    // That LF, added to the line shown and to the one waiting for the log.
    void extendEndedLine();
    void releaseHeldLog();
    // From bytes[i], while not logging: the lines of the run that begin
    // right after a completed line and end in it; returns where the rest
    // starts.
    std::size_t addWholeLines(const std::uint8_t *bytes, std::size_t i, std::size_t count,
                              RunState &run);
    // Brings the widths below in step with the display's metrics and with
    // CurrentLine, which its owner may have set.
    void checkWidths();

    ByteRenderer renderer_;
    TimeStampText stamps_;
    DisplayBatch *display_ = nullptr;
    QTimer refresh_;
    int refreshSpacing_ = 0; // ms between showings, as the last one left it
    // What the counters text will show at the next showing.
    int linesLogged_ = 0;
    int linesReceived_ = 0;
    bool linesPending_ = false;
    // The width of CurrentLine as the display's row count adds it up
    // (negative: not known), kept as the line grows so that a completed
    // line is not measured again character by character; valid for the
    // display's metrics widthMetrics_ and a CurrentLine of widthLength_
    // characters at widthData_. The widths of every byte's rendering and
    // of the last stamp, under the same metrics.
    qreal currentWidth_ = -1;
    int widthMetrics_ = -1;
    qsizetype widthLength_ = -1;
    const QChar *widthData_ = nullptr;
    std::array<qreal, 256> byteWidths_{};
    QString widthStamp_;
    qreal stampWidth_ = -1;
    // The last completed line ended with a CR that was the last byte of
    // its run; whether that line went to the display; its text while it
    // waits for the log (logHeld_).
    bool afterCr_ = false;
    bool endedShown_ = false;
    bool logHeld_ = false;
    QString heldLog_;
};
