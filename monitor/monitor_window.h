#pragma once
// The line monitor window: shows the traffic that arrives on one port of
// the two-port relay, counts it in lines and can log it to a file. It knows
// nothing of ports; its owner (the main window) hears Start and Stop
// through OnStart and OnStop and hands it every received block through
// AddReceivedData.
#include "monitor/byte_renderer.h"
#include "monitor/log_spool.h"
#include "monitor/monitor_lines.h"
#include "ui/dialogs.h"
#include "ui/text_size_target.h"

#include <QMdiSubWindow>
#include <QTimer>
#include <cstddef>
#include <cstdint>

#include <exception>
#include <functional>
#include <memory>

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
    LogSpool LogLines;   // every line completed while logging, since creation; on disk
    QString LogFileName; // empty: not logging
    ControlNameTable ControlNames;
    // The line being collected: its stamp, then its bytes' renderings;
    // empty until its first byte.
    const QString &CurrentLine() const { return lines_.currentLine(); }
    // Lines completed since creation or the last Stop.
    int ReceivedCount() const { return lines_.receivedCount(); }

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
    // Empties the box when its rows pass MaxMemoLines.
    void keepRowLimit();

    // Draws what the line model assembled into the display.
    class LineDrawer;
    MonitorLineAssembler lines_;
    std::unique_ptr<LineDrawer> drawer_;
    DisplayBatch *display_ = nullptr;
    QTimer refresh_;
    int refreshSpacing_ = 0; // ms between showings, as the last one left it
    // What the counters text will show at the next showing.
    int linesReceived_ = 0;
    bool linesPending_ = false;
};
