#pragma once
// The main window: a frame with menus, the dockable toolbar "KesComm", the
// client area for editor and monitor windows, and the status panel. It is
// the hub: it holds the ports, the monitor windows and the shared state, and
// every command and event handler of the program's windows ends up here.
//
// Its controls are built and wired by MainFormLayout (main_form_layout.h);
// the setup window's choices are PortSettings' (port_settings.h); the editor
// windows and the document commands are DocumentCommands'
// (document_commands.h); the monitor windows and the relay are RelayMonitors'
// (relay_monitors.h). The rest is
// split by concern so that each can grow on its own:
//   main_form.cpp            creation, first show, destruction, Font Size,
//                            Window and Help menus, settings "DEFAULT", the
//                            ports and the setup window's buttons
//   main_form_transfer.cpp   sending and receiving
#include "shell/document_commands.h"
#include "shell/relay_monitors.h"
#include "transfer/port_relay.h"
#include "ui/dialogs.h"

#include <QMainWindow>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>

class QAction;
class QLabel;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QPrinter;
class QPushButton;
class QStatusBar;
class QTimer;
class QToolBar;
class EditorTargets;
class PortSettings;
class RelayCapture;
class ReceiveSink;
class SendJob;
class TCommsSetup;
class TFileHistory;
class TInputWin;
class TPos_size;
class TREZOvov32;

class TMainForm : public QMainWindow
{
    Q_OBJECT
public:
    // Builds the window from its design, restores its placement, then runs
    // FormCreate as its last step.
    explicit TMainForm(QWidget *parent = nullptr);
    // Runs FormDestroy; what it leaves goes with the window.
    ~TMainForm() override;

    // --- Controls and components of the design ---------------------------
    QMdiArea *ClientArea;

    QToolBar *KesComm; // docks at the top (Dock972) or bottom (Dock971), or floats
    QPushButton *SendButt;
    QPushButton *SendOne;
    QPushButton *ReceiveButt;
    QPushButton *StopButt;
    QPushButton *ConfigureButt;

    QStatusBar *StatusPanel;
    QLabel *Label1; // "Sending:"
    QLabel *Sent;
    QLabel *Label2; // "of"
    QLabel *SentOf;
    QLabel *Label3; // "Receiving:"
    QLabel *Received;
    QLabel *Sending; // the line being sent

    TCommsSetup *CommsSetup;
    TPos_size *Pos_size1;
    // The Open dialog's state: filter, initial folder, and the file name it
    // holds after a choice (empty until one was made in this run).
    FileDialogOptions OpenDialog;

    QMenu *FileMenu;
    QAction *FileNewItem;
    QAction *FileOpenItem;
    QMenu *Reopen1;
    QAction *FileSaveItem;
    QAction *FileSaveAsItem;
    QAction *N1;
    QAction *FilePrintItem;
    QAction *FilePrintSetupItem;
    QAction *N4;
    QAction *FileExitItem;
    QMenu *Setup1;
    QMenu *FontSize1;
    QAction *N81;
    QAction *N101;
    QAction *N121;
    QAction *N161;
    QAction *RS232port1;
    QAction *CaptureRelay1; // checked while a relay capture runs
    QMenu *WindowMenu;
    QAction *WindowTileItem;
    QAction *WindowCascadeItem;
    QAction *WindowArrangeItem;
    QAction *CloseAll2;
    QMenu *HelpMenu;
    QAction *HelpContentsItem;
    QAction *HelpSearchItem;
    QAction *HelpHowToUseItem;
    QAction *N3;
    QAction *HelpAboutItem;

    // Keys for the toolbar's transfer buttons, left to right F5 to F8: each
    // clicks its button, so a key does exactly what the button does. They
    // belong to the window, not to a menu (the design has no menu entries
    // for them); the editor's pop-up menu shows F5 and F7 beside its Send
    // and Receive entries.
    QAction *SendKey;
    QAction *SendOneKey;
    QAction *ReceiveKey;
    QAction *StopKey;

    // --- Events and commands ------------------------------------------------
    void FormCreate();
    void FormShow();
    void FormDestroy();
    // Handler of the application's hint notification: menu hints go nowhere.
    void ShowHint(const QString &hint);

    // Tags 1..4 choose 8, 10, 12, 16 points; any other sender (the window
    // itself has tag 0) applies the current size again.
    void FontSize1Click(QObject *Sender);
    void WindowTile();
    void WindowCascade();
    void WindowArrange();
    void HelpContents();
    void HelpSearch();
    void HelpHowToUse();
    void HelpAbout();

    // Settings section "DEFAULT".
    void LoadDefaults();
    void SaveDefaults();

    int editorFontSize() const { return EditorFontSize; }
    int historySize() const { return HistorySize; }

    // Raised when the window has been closed (Exit or its frame): the
    // program's message loop ends on it.
    std::function<void()> OnClosed;

    // --- Ending (main_form.cpp) ---------------------------------------------
    // Asks every changed editor, as closing the window does ("Save changes
    // to ...?"); true when the program may end, false after a Cancel or a
    // save that failed. Nothing closes here.
    bool ConfirmEnd();
    // Ends the program without questions (a signal, the session ending):
    // the text of changed editors goes to recovery files beside the
    // settings file, a send is stopped, and the window closes, so the
    // shut-down writes settings and window places and closes the ports as
    // always.
    void EndWithoutQuestions();
    bool endingWithoutQuestions() const { return EndingWithoutQuestions; }
    // Offers the text found in recovery files to be opened in editor
    // windows (run once after start).
    void OfferRecovery();

    // No menu of toolbars on a right click: the toolbar cannot be hidden.
    QMenu *createPopupMenu() override;

    // --- Document commands and recent files (DocumentCommands) -------------
    TInputWin *CreateMDIChild(const QString &FileName)
    {
        return Documents->CreateMDIChild(FileName);
    }
    TInputWin *OpenMDIChild(const QString &FileName) { return Documents->OpenMDIChild(FileName); }
    void FileNew() { Documents->FileNew(); }
    void FileOpen() { Documents->FileOpen(); }
    void FileSave() { Documents->FileSave(); }
    void FileSaveAs() { Documents->FileSaveAs(); }
    void FilePrint() { Documents->FilePrint(); }
    void FilePrintSetup() { Documents->FilePrintSetup(); }
    void FileExit() { close(); }
    void Reopen1Click(QObject *Sender) { Documents->Reopen1Click(Sender); }
    void HistoryClick(QObject *Sender) { Documents->HistoryClick(Sender); }
    void CloseAll1Click() { Documents->CloseAll1Click(); }
    TInputWin *ActiveEditor() const { return Documents->ActiveEditor(); }
    TInputWin *FindEditorByWinId(int id) const { return Documents->FindEditorByWinId(id); }
    QPrinter &printer() { return Documents->printer(); }
    TFileHistory *recentFiles() const { return RecentFiles; }

    // --- Ports and the setup window (main_form.cpp, port_settings.h) -------
    // FirstPort, SecondPort and TransferPort, owned by the window, none open.
    void CreatePorts();
    // Destroys them in that order, without stopping them first.
    void DestroyPorts();
    // Writes the setup window's choices to "COMSETTINGS", then retitles the
    // monitor windows after the chosen ports.
    void SavePortSettings();
    // The setup window's current choices onto `Port` (PortSettings says
    // how); the relay passes OtherComPorts' index for SecondPort.
    void CopyPortSettings(TREZOvov32 *Port, int PortIndex);
    // Stops TransferPort, copies the first port's choices onto it and opens
    // it; the port's errors pass to the caller, naming the port.
    void OpenTransferPort();
    void ConfigureButtClick(QObject *Sender); // toolbar button and Setup > RS232 port
    void Button1Click(QObject *Sender);       // "&Ok": hides the window, writes nothing
    void CommsSetupClose(QObject *Sender);    // the setup window's close box: saves
    PortSettings &portSettings() const { return *PortChoices; }

    // --- Sending and receiving (main_form_transfer.cpp) --------------------
    // Sends the active editor's text out of TransferPort, whole, or line by
    // line with a question between lines when Sender is named "SendOne".
    // Returns when the send has ended; events run meanwhile.
    void SendButtClick(QObject *Sender);
    // Ends a send after its current line and stops receiving.
    void StopButtClick(QObject *Sender);
    // Chooses the receive target, opens TransferPort and attaches
    // ReceiveData.
    void ReceiveButtClick(QObject *Sender);
    // TransferPort's OnReceiveData: appends the block to the receive target.
    void ReceiveData(const void *Buffer, std::uint16_t BufferLength);
    // TransferPort's OnRequestHangup once receiving: the device went (an
    // adapter unplugged, the peer gone). Says so, naming the port, shows the
    // target idle and closes the port, so the next Receive opens it afresh.
    void TransferPortHangup(QObject *Sender);
    // True from the start of a send until it has ended.
    bool IsSending() const;

    // --- Relay between the monitor windows (RelayMonitors) -----------------
    void UpdateRuduvovTitles() { Monitors->UpdateRuduvovTitles(); }
    // The monitors' OnStart and OnStop: (re)open or close their relay port.
    void FirstRuduvovStart(QObject *) { Monitors->Start(PortRelay::First); }
    void SecondRuduvovStart(QObject *) { Monitors->Start(PortRelay::Second); }
    void FirstRuduvovStop(QObject *) { Monitors->Stop(PortRelay::First); }
    void SecondRuduvovStop(QObject *) { Monitors->Stop(PortRelay::Second); }
    // The relay ports' OnReceiveData: forward to the other port, then show
    // (the relay attaches the same path to the ports when a monitor starts).
    void FirstPortReceiveData(const void *Buffer, std::uint16_t BufferLength)
    {
        Monitors->Received(PortRelay::First, Buffer, BufferLength);
    }
    void SecondPortReceiveData(const void *Buffer, std::uint16_t BufferLength)
    {
        Monitors->Received(PortRelay::Second, Buffer, BufferLength);
    }
    void RelayPortHangup(QObject *Sender) { Monitors->Hangup(Sender); }
    void CaptureRelay1Click() { Monitors->CaptureRelay1Click(); }
    RelayCapture *Capture() const { return Monitors->Capture(); }

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    QList<QMdiSubWindow *> childWindows() const;

    std::unique_ptr<PortSettings> PortChoices;

    // Private state, in the design's order.
    TREZOvov32 *TransferPort = nullptr;
    TREZOvov32 *FirstPort = nullptr;
    TREZOvov32 *SecondPort = nullptr;
    // FirstRuduvov and SecondRuduvov are the relay's (Monitors), StopSending
    // and SentLines the send job's (Job), ReceiveWinId and ReceivedChars the
    // receive sink's (Receiver), WinCount the document commands'
    // (Documents).
    int EditorFontSize = 8;
    TFileHistory *RecentFiles = nullptr;
    int HistorySize = 10;

    std::unique_ptr<RelayMonitors> Monitors;

    bool FormShown = false;
    bool EndingWithoutQuestions = false;
    std::unique_ptr<DocumentCommands> Documents;

    // Sending and receiving (main_form_transfer.cpp).
    void ConnectTransfers();
    std::unique_ptr<SendJob> Job;
    // The last send on the transfer port's current opening ended with its
    // loss, and said so.
    bool TransferLossTold = false;
    // Receiving: the sink takes TransferPort's blocks into the target
    // editor window, which Targets finds by its WinId.
    std::unique_ptr<EditorTargets> Targets;
    std::unique_ptr<ReceiveSink> Receiver;
};
