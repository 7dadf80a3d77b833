#pragma once
// The main window's controls as designed, in the shape a form generator
// gives a form: plain pointers that MainWindowLayout fills once while the
// window is constructed. The window holds them privately; the Qt object
// tree owns what they point to (the window is every control's ancestor),
// and each control carries its design name as its objectName, which is how
// the accessibility tree, a UI script and the tests find it.
class QAction;
class QComboBox;
class MachinesWindow;
class QLabel;
class QMdiArea;
class QMenu;
class QPushButton;
class QStatusBar;
class QToolBar;
class SetupWindow;

#include "shell/edit_commands.h"

struct MainWindowControls {
    QMdiArea *ClientArea = nullptr;

    QToolBar *KesComm = nullptr; // docks at the top (Dock972) or bottom (Dock971), or floats
    QPushButton *SendButt = nullptr;
    QPushButton *SendOne = nullptr;
    QPushButton *ReceiveButt = nullptr;
    QPushButton *StopButt = nullptr;
    QPushButton *ConfigureButt = nullptr;

    QStatusBar *StatusPanel = nullptr;
    QLabel *SendingLabel = nullptr; // "Sending:"
    QLabel *Sent = nullptr;
    QLabel *OfLabel = nullptr; // "of"
    QLabel *SentOf = nullptr;
    QLabel *ReceivingLabel = nullptr; // "Receiving:"
    QLabel *Received = nullptr;
    QLabel *Sending = nullptr; // the line being sent

    // Machines: the toolbar's drop-down of the machine the transfers go
    // to ("(no machine)" first), the status panel's field naming it, and
    // Setup > "Machines...".
    QComboBox *MachineBox = nullptr;
    QLabel *MachineShown = nullptr;
    QAction *MachinesItem = nullptr;
    MachinesWindow *MachinesDialog = nullptr; // "Machines", hidden at start

    // The setup tool window "First Comms Setup", hidden at start.
    SetupWindow *SetupDialog = nullptr;

    QMenu *FileMenu = nullptr;
    QAction *FileNewItem = nullptr;
    QAction *FileOpenItem = nullptr;
    QMenu *ReopenMenu = nullptr;
    QAction *FileSaveItem = nullptr;
    QAction *FileSaveAsItem = nullptr;
    QAction *PrintSeparator = nullptr;
    QAction *FilePrintItem = nullptr;
    QAction *FilePrintSetupItem = nullptr;
    QAction *ExitSeparator = nullptr;
    QAction *FileExitItem = nullptr;
    QMenu *SetupMenu = nullptr;
    QMenu *FontSizeMenu = nullptr;
    QAction *FontSize8 = nullptr;
    QAction *FontSize10 = nullptr;
    QAction *FontSize12 = nullptr;
    QAction *FontSize16 = nullptr;
    QAction *PortSetupItem = nullptr;
    QAction *CaptureRelayItem = nullptr; // checked while a relay capture runs
    QMenu *WindowMenu = nullptr;
    QAction *WindowTileItem = nullptr;
    QAction *WindowCascadeItem = nullptr;
    QAction *WindowArrangeItem = nullptr;
    QAction *CloseAllItem = nullptr;
    QMenu *HelpMenu = nullptr;
    QAction *HelpContentsItem = nullptr;
    QAction *HelpSearchItem = nullptr;
    QAction *HelpHowToUseItem = nullptr;
    QAction *AboutSeparator = nullptr;
    QAction *HelpAboutItem = nullptr;

    // Keys for the toolbar's transfer buttons, left to right F5 to F8: each
    // clicks its button, so a key does exactly what the button does. They
    // belong to the window, not to a menu (the design has no menu entries
    // for them); the editor's pop-up menu shows F5 and F7 beside its Send
    // and Receive entries.
    QAction *SendKey = nullptr;
    QAction *SendOneKey = nullptr;
    QAction *ReceiveKey = nullptr;
    QAction *StopKey = nullptr;

    // The editor's commands: the Edit menu (between File and Setup) and
    // Window > "Compare...", Setup's "Line Numbers" and "G-code Colours",
    // and the status panel's line for the active program and its send.
    EditMenuControls Edit;
    QAction *LineNumbersItem = nullptr;
    QAction *GcodeColoursItem = nullptr;
    QLabel *ProgramFacts = nullptr; // size, lines, O-number, tools
    QLabel *SendRate = nullptr;     // characters per second and time left
    QLabel *EditNote = nullptr;     // the last search's or edit's outcome
};
