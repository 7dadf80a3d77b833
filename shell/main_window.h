#pragma once
// The main window: a frame with menus, the dockable toolbar "KesComm", the
// client area for editor and monitor windows, and the status panel. It is
// the hub: it holds the ports, the monitor windows and the shared state, and
// every command and event handler of the program's windows ends up here.
//
// It keeps the window, its menus and the wiring; each responsibility is a
// class of its own that the window owns and its handlers delegate to:
//   MainWindowLayout    builds the controls as designed (MainWindowControls,
//                       private to the window), wired to the handlers
//   PortSettings      the setup window's choices, "COMSETTINGS"
//   DocumentCommands  the editor windows and the document commands
//   TransferCommands  Send, Line by line, Receive and Stop
//   RelayMonitors     the monitor windows, the relay, the relay capture
//   EditCommands      the Edit menu and Window > Compare
//   EditorLook        Setup's "Line Numbers" and "G-code Colours"
//   ProgramFactsPanel the active program's facts in the status panel
//   HelpCommands      Help > Contents and About
// Each part is given only what it needs (a control, the client area, a
// value of the window's, the handlers an editor's commands run) and none of
// them calls back into the window. The public surface is the design's
// handlers, what Application needs to start and end the program, and the
// parts themselves for a test or a tool that drives one.
// main_window.cpp holds creation, first show and destruction, the ports, Font
// Size, the Window and Help menus and the settings section "DEFAULT".
#include "shell/document_commands.h"
#include "shell/machine_choice.h"
#include "shell/main_window_controls.h"
#include "shell/relay_monitors.h"
#include "shell/transfer_commands.h"
#include "transfer/port_relay.h"

#include <QList>
#include <QMainWindow>
#include <QString>

#include <functional>
#include <memory>

class EditCommands;
class EditorLook;
class EditorWindow;
class HelpCommands;
class ProgramFactsPanel;
class QMdiSubWindow;
class QMenu;
class PortSettings;
class RecentFileList;
class WindowPlacement;
class SerialPort;

class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    // Builds the window from its design, restores its placement, then runs
    // FormCreate as its last step.
    explicit MainWindow(QWidget *parent = nullptr);
    // Runs FormDestroy; what it leaves goes with the window.
    ~MainWindow() override;

    // --- Events and commands ------------------------------------------------
    void FormCreate();
    void FormShow();
    void FormDestroy();
    // Handler of the application's hint notification: menu hints go nowhere.
    void ShowHint(const QString &hint);

    // Tags 1..4 choose 8, 10, 12, 16 points; any other sender (the window
    // itself has tag 0) applies the current size again.
    void FontSizeClick(QObject *Sender);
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

    // --- Ending (main_window.cpp) ---------------------------------------------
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
    // Offers the text found in recovery files to be opened in editor
    // windows (run once after start).
    void OfferRecovery();

    // No menu of toolbars on a right click: the toolbar cannot be hidden.
    QMenu *createPopupMenu() override;

    // --- Document commands (DocumentCommands) -----------------------------
    void FileNew() { Documents->FileNew(); }
    // File > Open..., then "DEFAULT" written, confirmed or cancelled.
    void FileOpen();
    void FileSave() { Documents->FileSave(); }
    void FileSaveAs() { Documents->FileSaveAs(); }
    void FilePrint() { Documents->FilePrint(); }
    void FilePrintSetup() { Documents->FilePrintSetup(); }
    void FileExit() { close(); }
    // The editors' own Open (Sender: the editor window that asks).
    void ReopenClick(QObject *Sender) { Documents->ReopenClick(Sender); }
    // The Reopen submenu's entries (RecentFileList's OnClick).
    void HistoryClick(QObject *Sender) { Documents->HistoryClick(Sender); }
    void CloseAllClick() { Documents->CloseAllClick(); }

    // --- Ports and the setup window (main_window.cpp, port_settings.h) -------
    // Writes the setup window's choices to "COMSETTINGS", then retitles the
    // monitor windows after the chosen ports.
    void SavePortSettings();
    // The setup window's current choices onto `Port` (PortSettings says
    // how); the relay passes OtherComPorts' index for SecondPort.
    void CopyPortSettings(SerialPort *Port, int PortIndex);
    // Stops TransferPort, copies the first port's choices onto it and opens
    // it; the port's errors pass to the caller, naming the port.
    void OpenTransferPort();
    void ConfigureButtClick(QObject *Sender); // toolbar button and Setup > RS232 port
    // "&Ok": hides the window and writes the choices at once, so a crash
    // or a power cut later keeps them.
    void SetupOkClick(QObject *Sender);
    // "Cancel" and Escape: back to the choices the window was shown with,
    // hidden, nothing written.
    void CancelButtonClick(QObject *Sender);
    void CommsSetupClose(QObject *Sender); // the setup window's close box: saves

    // --- Machines (machine_choice.h, machines_window.h) -----------------------
    // Setup > "Machines...": the machines window over this one.
    void MachinesClick();
    // The toolbar's machine drop-down chose entry `Index` ("(no machine)"
    // is 0).
    void MachineBoxChange(int Index);
    MachineChoice &machineChoice() const { return *Machines; }

    // --- Sending and receiving (TransferCommands) --------------------------
    // The toolbar's Send and Line by line, the editors' Send, F5 and F6.
    void SendButtClick(QObject *Sender) { Transfers->Send(Sender); }
    void StopButtClick(QObject *) { Transfers->Stop(); }
    void ReceiveButtClick(QObject *) { Transfers->Receive(); }

    // --- Relay between the monitor windows (RelayMonitors) -----------------
    void UpdateMonitorTitles() { Monitors->UpdateMonitorTitles(); }
    // The monitors' OnStart and OnStop: (re)open or close their relay port.
    // What a relay port receives goes to the other port and to its monitor
    // without the window (PortRelay attaches its own handlers to the ports).
    void FirstMonitorStart(QObject *) { Monitors->Start(PortRelay::First); }
    void SecondMonitorStart(QObject *) { Monitors->Start(PortRelay::Second); }
    void FirstMonitorStop(QObject *) { Monitors->Stop(PortRelay::First); }
    void SecondMonitorStop(QObject *) { Monitors->Stop(PortRelay::Second); }
    void CaptureRelayClick() { Monitors->CaptureRelayClick(); }

    // --- The parts, for a test or a tool that drives one --------------------
    PortSettings &portSettings() const { return *PortChoices; }
    DocumentCommands &documents() const { return *Documents; }
    TransferCommands &transfers() const { return *Transfers; }
    RelayMonitors &monitors() const { return *Monitors; }
    EditCommands &edits() const { return *Edits; }
    EditorLook &editorLook() const { return *Look; }
    HelpCommands &help() const { return *Help; }

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    QList<QMdiSubWindow *> childWindows() const;
    // A new editor window takes the view choices and tells the Edit menu
    // of its changes.
    void EditorMade(EditorWindow *editor);
    // FirstPort, SecondPort and TransferPort, owned by the window, none open.
    void CreatePorts();
    // Destroys them in that order, without stopping them first.
    void DestroyPorts();

    // The controls, built by MainWindowLayout.
    MainWindowControls Ui;
    WindowPlacement *Placement = nullptr;

    // Private state, in the design's order. FirstMonitor and SecondMonitor
    // are the relay's (Monitors); StopSending, SentLines, ReceiveWinId and
    // ReceivedChars the transfers' (Transfers); WinCount the document
    // commands' (Documents).
    SerialPort *TransferPort = nullptr;
    SerialPort *FirstPort = nullptr;
    SerialPort *SecondPort = nullptr;
    int EditorFontSize = 8;
    RecentFileList *RecentFiles = nullptr;
    int HistorySize = 10;

    bool FormShown = false;
    bool EndingWithoutQuestions = false;

    // The responsibilities the handlers delegate to, made with the window.
    std::unique_ptr<PortSettings> PortChoices;
    std::unique_ptr<DocumentCommands> Documents;
    std::unique_ptr<TransferCommands> Transfers;
    std::unique_ptr<RelayMonitors> Monitors;
    std::unique_ptr<MachineChoice> Machines;
    // The Edit menu and Compare, Setup's view choices, the status panel's
    // facts, Help.
    std::unique_ptr<EditCommands> Edits;
    std::unique_ptr<EditorLook> Look;
    ProgramFactsPanel *Facts = nullptr;
    std::unique_ptr<HelpCommands> Help;
};
