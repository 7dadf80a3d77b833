#pragma once
// The editor window: a child window of the main window's client area that
// holds one part program. It loads and saves programs, hands its text line
// by line to a send and collects received text line by line.
//
// Text model: bytes, lines separated by a single CR (13). A byte is one
// character; where text becomes a QString it is Latin-1, one to one.
#include "os/clock_grid.h"
#include "os/grid_pacer.h"
#include "text/program_text.h"
#include "text/received_text.h"
#include "ui/dialogs.h"
#include "ui/text_size_target.h"

#include <QByteArray>
#include <QKeySequence>
#include <QMdiSubWindow>
#include <functional>
#include <memory>
#include <utility>

class ProgramEditor;
class QMenu;
class QAction;
class QPrinter;
class QTimer;
class WindowPlacement;

// The transfer colouring of an editor window.
enum TransferActivity { tsSending = 0, tsReceiving = 1, tsIdle = 2 };

class EditorWindow : public QMdiSubWindow, public TextSizeTarget
{
    Q_OBJECT
public:
    explicit EditorWindow(QWidget *parent = nullptr);
    ~EditorWindow() override;

    // The window's identifier, given by the main window (1, 2, 3, ... in
    // order of creation, never reused within a run).
    int WinId() const { return WinId_; }
    void SetWinId(int id) { WinId_ = id; }
    // Characters in the text, line ends not counted. O(1).
    int NumberOfChars() const;

    // Events, each called only when set; the sender is this window.
    std::function<void(QObject *Sender)> OnSendClick;
    std::function<void(QObject *Sender)> OnReceiveClick;
    std::function<void(QObject *Sender)> OnReOpen;
    // The folder the Save As dialog opens in, and where a name chosen in it
    // is told (the main window's last folder); each used only when set.
    std::function<QString()> LastFolder;
    std::function<void(const QString &name)> OnNameChosen;
    // A partial received line was put on a line of its own by Timer, after
    // the last block: the receive's count has grown without a block.
    std::function<void(QObject *Sender)> OnPartialLineShown;

    // Replaces the text with the file's; does nothing when no such file
    // exists. Every byte is kept; CR LF, CR and LF all end a line, and the
    // text ends with a line end. On success the caption becomes `name`, the
    // window is the file's (no longer untitled) and the file's line ends
    // are remembered for its saves; a file holding NUL bytes is loaded
    // with NotTextWarning.
    // A name that exists but cannot be loaded (not a regular file, no read
    // permission, too large, a read error) shows "File open error !" with
    // the name and the reason, and leaves text and caption as they were;
    // the result is then false. A FIFO or device is never read, so the
    // window never waits on one.
    bool LoadFile(const QString &name);
    // LoadFile without the box: the reason is handed back instead.
    bool TryLoadFile(const QString &name, QString &reason);
    // The largest file a window takes, in bytes: positions and counts are
    // 32-bit.
    static qint64 MaxFileSize();
    // Why a file of `size` bytes is refused, for the detail of the box.
    static QString TooLargeReason(qint64 size);
    // Shows "File open error !" with the name and the reason as detail.
    static void ShowOpenError(const QString &name, const QString &reason);
    // Whether the file last loaded held NUL bytes, and the box that says
    // what that means.
    bool HasNulBytes() const { return HasNulBytes_; }
    static void NotTextWarning(const QString &name);
    // Writes the text in the line ends of the file it came from (CR LF for
    // a new one), without a final line end where the file had none; an
    // unchanged text goes back byte for byte. An untitled window, or an
    // empty name, asks for a name first with SaveDialog (cancel: nothing
    // happens), offering SuggestedName() in LastFolder(). The file is
    // replaced through a temporary file and a rename, so a failed save never
    // leaves a half-written program; then "Cannot save file: <name>" is
    // shown and the caption stays. On success the caption becomes the name
    // and the window is that file's. True when the text was written.
    bool SaveFile(const QString &name);
    // Writes the text (with a partial received line) to `name` as Save
    // would, without asking and without changing caption or changed state.
    bool SaveCopy(const QString &name);
    // An untitled window ("UNKNOWN3", "RS232 Receive") has no file: it is
    // never loaded from one, and its Save is Save As. Set by whoever makes
    // it; a load or save makes it a file's.
    bool IsUntitled() const { return Untitled_; }
    void SetUntitled(bool untitled) { Untitled_ = untitled; }
    // The name the Save As dialog offers an untitled window: the program's
    // number ("O0001") when its text begins with one, else the caption,
    // with the first extension of SaveDialog's filter.
    QString SuggestedName() const;
    // How the window's file ends its lines (a new window's: CR LF).
    const FileLineEnds &LineEnds() const { return LineEnds_; }
    // Moves on with every change of the text, a received partial line
    // included: the recovery copy is written again only when it did.
    std::pair<quint64, qsizetype> ContentStamp() const;

    // The window's name: the file name, "UNKNOWN3" or "RS232 Receive".
    // The title shows it with a leading "*" while the text is changed;
    // setting the title from outside sets the caption.
    QString Caption() const { return Caption_; }
    // Whether the text differs from what was last loaded or saved: typed,
    // pasted, cleared, or received (a partial line not shown yet counts).
    bool IsChanged() const;
    // Before the window goes: a changed window asks "Save changes to
    // <caption>?" with Yes, No and Cancel. Yes saves as Save does. True
    // when the window may close (No, or Yes and saved); false keeps it.
    bool ConfirmClose();
    // Closes the window without asking (the question was asked already, or
    // the program is ending without questions).
    void CloseWithoutQuestion();
    // tsSending, tsReceiving or tsIdle; any other value changes nothing.
    void SetTransferState(int state);
    // Moves the caret to the start of the text and the send position to 0.
    void ResetSendPosition();
    // The line starting at the send position (the bytes up to the next CR),
    // and advances past it. False when this is the last line, whose trailing
    // bytes 0..32 are then removed, or when the text is empty (then `line` is
    // left as it was). Costs O(length of the line).
    bool NextLine(QByteArray &line);
    // Appends received bytes line by line by the received-text rules
    // (ReceivedTextReader: CR, LF, CR LF, LF CR and LF CR CR each end a line,
    // a tab is text, other bytes below CR are dropped; a line end may be split
    // between calls); a partial line is held back and shown on a line of its
    // own when Timer fires (3000 ms after it was first held). Completed lines
    // reach the text area in batches, at most every ShowInterval ms (the
    // first after a quiet spell at once); they count in NumberOfChars and
    // are part of Text() and of everything read from the window from the
    // moment they are complete.
    void AddReceivedText(const QByteArray &text);
    void AddReceivedText(const char *received, qsizetype size);
    // The timer's handler: shows the pending partial line.
    void TimerTimer();
    // Puts the completed lines still waiting for the next batch into the
    // text area now.
    void ShowReceivedLines();
    bool ReceivedLinesWaiting() const { return !Unshown.isEmpty(); }
    // Batches go once per period of a grid on the monotonic clock that
    // the reader of a slow line hands its bytes over on, so a hand-over
    // finds the window due and is shown in the same turn. A line is on
    // screen within about ShowInterval plus the reader's wake spacing of
    // its last byte (well under 200 ms); each batch costs a repaint.
    static constexpr int ShowInterval = kReceiveShowGridMs;

    // Text size of the text area in points (the main window's Font Size).
    void SetFontSize(int points);
    // Shows the main window's keys for Send and Receive beside the pop-up
    // menu's entries. The keys stay the main window's: the entries only
    // name them.
    void ShowTransferKeys(const QKeySequence &send, const QKeySequence &receive);
    int FontSize() const;
    void SetTextSize(int points) override;
    // Prints the whole text as one job titled with the caption.
    void Print(QPrinter &printer);

    // The whole text (a copy), and replacing it; for callers that need the
    // text at once rather than line by line. Text set this way is the
    // window's own, as a loaded file's is: the window counts as unchanged.
    QByteArray Text() const;
    void SetText(const QByteArray &text);
    // The current transfer colouring.
    TransferActivity TransferState() const { return state_; }

    // Setup > "G-code Colours": whether the user wants them. The text area
    // shows them only when the window also holds a part program (by its
    // file name, or its text where the name does not tell: see
    // text/program_kind.h), judged at every load.
    void SetGcodeColoursWanted(bool wanted);
    bool GcodeColoursWanted() const { return ColoursWanted_; }
    bool HoldsPartProgram() const { return PartProgram_; }

    // Parts of the window, named as its design names them.
    ProgramEditor *Editor = nullptr;
    QMenu *PopUp;
    QAction *OpenItem;
    QAction *SaveItem;
    QAction *ClearItem;
    QAction *CopyItem;
    QAction *PasteItem;
    QAction *SendItem;
    QAction *ReceiveItem;
    // Interval 3000 ms; tests may change the interval or call TimerTimer.
    QTimer *Timer;
    FileDialogOptions SaveDialog;
    WindowPlacement *Placement;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool event(QEvent *event) override;

private:
    void PopUpPopup(const QPoint &pos);
    void FormCreate();
    bool readFileInto(int fd, FileTextReader &reader, QString &reason);
    FileDialogOptions saveAsOptions() const;
    // `reason`, when given, gets why a write failed.
    bool writeFile(const QString &name, bool withPending = false, QString *reason = nullptr);
    void showTitle();

    int WinId_ = 0;
    void scheduleShow();

    ReceivedTextReader ReceivedText;
    QByteArray PendingLine;
    // Completed received lines, each with its CR, not in the text area yet,
    // and their characters (line ends not counted).
    QByteArray Unshown;
    qsizetype UnshownChars = 0;
    std::unique_ptr<GridPacer> ShowPacer;
    qsizetype SendPosition = 0;
    int SendLine = 0; // line index of SendPosition when it was set, a hint only
    TransferActivity state_ = tsIdle;
    QString Caption_;
    FileLineEnds LineEnds_;
    bool HasNulBytes_ = false;
    bool Untitled_ = false;
    bool ColoursWanted_ = true;
    bool PartProgram_ = true; // a new window's text is a program to be typed
    bool titleMarked_ = false;
    bool showingTitle_ = false;
    bool closeAnswered_ = false;
};
