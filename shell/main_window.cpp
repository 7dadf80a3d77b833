#include "shell/main_window.h"

#include "editor/editor_window.h"
#include "editor/program_editor.h"
#include "monitor/monitor_window.h"
#include "os/ini_file.h"
#include "serial/serial_port.h"
#include "settings/startup_paths.h"
#include "settings/window_placement.h"
#include "shell/edit_commands.h"
#include "shell/editor_look.h"
#include "shell/help_commands.h"
#include "shell/machines_window.h"
#include "shell/main_window_layout.h"
#include "shell/port_settings.h"
#include "shell/program_facts_panel.h"
#include "shell/recent_files.h"
#include "shell/setup_window.h"
#include "shell/window_arrangement.h"
#include "ui/command_guard.h"
#include "ui/text_size_target.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QStatusTipEvent>

namespace
{

const QString defaultSection = QStringLiteral("DEFAULT");

int tagOf(QObject *sender)
{
    if (auto *action = qobject_cast<QAction *>(sender))
        return action->data().toInt();
    return 0;
}

// The directory part of a file name with its trailing separator; empty
// when the name has none.
QString directoryPart(const QString &fileName)
{
    return fileName.left(fileName.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent)
{
    MainWindowLayout::build(*this, Ui);
    PortChoices = std::make_unique<PortSettings>(*Ui.SetupDialog);
    // An editor's own Send, Receive and Open run the window's handlers, as
    // the toolbar's buttons do.
    Documents = std::make_unique<DocumentCommands>(
        *Ui.ClientArea, EditorFontSize, EndingWithoutQuestions,
        DocumentCommands::EditorEvents{[this](QObject *Sender) { SendButtClick(Sender); },
                                       [this](QObject *Sender) { ReceiveButtClick(Sender); },
                                       [this](QObject *Sender) { ReopenClick(Sender); },
                                       Ui.SendKey->shortcut(), Ui.ReceiveKey->shortcut(),
                                       [this](EditorWindow *editor) { EditorMade(editor); }});
    DocumentCommands *documents = Documents.get();
    Transfers = std::make_unique<TransferCommands>(
        TransferCommands::Editors{
            [documents] { return documents->ActiveEditor(); },
            [documents](int WinId) { return documents->FindEditorByWinId(WinId); },
            [documents](const QString &Caption) { return documents->NewDocument(Caption); }},
        *PortChoices,
        TransferPanel{Ui.Sent, Ui.SentOf, Ui.Sending, Ui.Received, Ui.MachineShown, Ui.SendRate});
    Machines = std::make_unique<MachineChoice>(*Ui.MachineBox);
    MachineChoice *machines = Machines.get();
    Transfers->setMachineSource([machines] { return machines->Machine(); });
    Ui.MachinesDialog->activeText = [documents] {
        EditorWindow *active = documents->ActiveEditor();
        return active ? active->Text() : QByteArray();
    };
    Ui.MachinesDialog->onSaved = [this](const std::vector<MachineProfile> &saved,
                                        const QHash<QString, QString> &renamed) {
        // The drop-down keeps its choice when that machine is still there,
        // under its new name when it was renamed.
        const std::optional<MachineProfile> before = Machines->Machine();
        QString chosen;
        if (before) {
            for (auto it = renamed.begin(); it != renamed.end(); ++it)
                if (it.key().compare(before->name, Qt::CaseInsensitive) == 0)
                    chosen = it.value();
        }
        Machines->Reload(saved, chosen);
        Transfers->ShowMachine();
    };
    Monitors = std::make_unique<RelayMonitors>(*Ui.ClientArea, *PortChoices, *Ui.CaptureRelayItem);
    QMdiArea *area = Ui.ClientArea;
    QLabel *note = Ui.EditNote;
    Edits = std::make_unique<EditCommands>(
        *this, Ui.Edit,
        EditCommands::Editors{
            [area] { return qobject_cast<EditorWindow *>(area->currentSubWindow()); },
            [area] {
                QList<EditorWindow *> editors;
                for (QMdiSubWindow *w : area->subWindowList(QMdiArea::CreationOrder))
                    if (auto *e = qobject_cast<EditorWindow *>(w))
                        editors << e;
                return editors;
            }},
        [note](const QString &text) {
            note->setText(text);
            note->setToolTip(text);
        });
    EditCommands *edits = Edits.get();
    // Which entries can act follows the active window.
    connect(area, &QMdiArea::subWindowActivated, this, [edits] { edits->UpdateItems(); });
    Look = std::make_unique<EditorLook>(*area, *Ui.LineNumbersItem, *Ui.GcodeColoursItem);
    Facts = new ProgramFactsPanel(*area, *Ui.ProgramFacts);
    Help = std::make_unique<HelpCommands>(*this);

    setDialogParent(this);

    Placement = new WindowPlacement(this);
    Placement->ControlName = QStringLiteral("KesComm");
    // A placement that cannot be read is no reason not to start.
    CommandGuard::run([this] { Placement->Loaded(); });

    CommandGuard::run([this] { FormCreate(); });
}

MainWindow::~MainWindow()
{
    CommandGuard::run([this] { FormDestroy(); });
    // The parts that follow the active window go before the window's
    // children: the client area tells of activations while it closes its
    // windows, and the entries those parts update are gone by then.
    QObject::disconnect(Ui.ClientArea, &QMdiArea::subWindowActivated, nullptr, nullptr);
    if (dialogParent() == this)
        setDialogParent(nullptr);
}

QMenu *MainWindow::createPopupMenu()
{
    return nullptr;
}

bool MainWindow::event(QEvent *event)
{
    if (event->type() == QEvent::StatusTip) {
        const QString tip = static_cast<QStatusTipEvent *>(event)->tip();
        CommandGuard::run([this, &tip] { ShowHint(tip); });
        return true;
    }
    return QMainWindow::event(event);
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (!FormShown) {
        FormShown = true;
        CommandGuard::run([this] { FormShow(); });
    }
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Closing the main window ends the program; every changed editor is
    // asked first, and a Cancel keeps the program running as it was. A
    // signal that comes while a question is open ends it without them.
    if (!EndingWithoutQuestions && !ConfirmEnd() && !EndingWithoutQuestions) {
        event->ignore();
        return;
    }
    event->accept();
    // A send in progress runs events in its own loop; it has to end
    // before the program's loop can.
    Transfers->StopSending();
    if (OnClosed)
        CommandGuard::run([this] { OnClosed(); });
}

bool MainWindow::ConfirmEnd()
{
    return Documents->ConfirmCloseEditors(Documents->closeOrder());
}

void MainWindow::EndWithoutQuestions()
{
    if (EndingWithoutQuestions)
        return;
    EndingWithoutQuestions = true;
    Transfers->StopSending();
    Documents->KeepChangedText();
    // A question box open at this moment holds close() off (the window is
    // closing already), so the loops are ended here as well: every nested
    // loop returns, and the program's own one ends.
    close();
    if (OnClosed)
        CommandGuard::run([this] { OnClosed(); });
}

void MainWindow::OfferRecovery()
{
    Documents->OfferRecovery();
}

void MainWindow::ShowHint(const QString &) {}

void MainWindow::EditorMade(EditorWindow *editor)
{
    // The view choices before the text goes in, so a file is loaded into
    // the kind of document they want.
    Look->ApplyTo(*editor);
    // Undo and Redo can act once the text changed, and after a save.
    EditCommands *edits = Edits.get();
    connect(editor->Editor, &ProgramEditor::changedChanged, editor,
            [edits] { edits->UpdateItems(); });
}

void MainWindow::FileOpen()
{
    Documents->FileOpen();
    // Confirmed or cancelled, the folder and font size are written.
    SaveDefaults();
}

void MainWindow::FormCreate()
{
    // Hints reach ShowHint through event() (the entries' status tips).
    // The ports first: the port lists and the saved choices fill the setup
    // window, whose positions pick a port's device when it opens.
    CreatePorts();
    PortChoices->ListSerialPorts();
    PortChoices->LoadPortSettings();
    // The defaults give the editor font size and the length of the recent
    // files list, both needed below and by the first editor window.
    LoadDefaults();
    Machines->Load();
    Transfers->ShowMachine();
    // No editor is a receive target yet.
    Transfers->ResetReceive();
    // The recent-files list is made once HistorySize is known: the Reopen
    // menu it builds while loading shows that many entries at most.
    RecentFiles = new RecentFileList(this);
    RecentFiles->Size = HistorySize;
    RecentFiles->OnClick = [this](QObject *Sender) { HistoryClick(Sender); };
    RecentFiles->LoadHistory(GetIniFileName(), Ui.ReopenMenu);
    Documents->setRecentFiles(RecentFiles);
}

void MainWindow::FormShow()
{
    // The monitor windows are made at the first show: a child window's
    // saved placement is checked against the client area, whose size is
    // known only once the main window is laid out.
    Monitors->CreateMonitors();
    MonitorWindow *first = Monitors->Monitor(PortRelay::First);
    MonitorWindow *second = Monitors->Monitor(PortRelay::Second);
    first->OnStart = [this](QObject *Sender) { FirstMonitorStart(Sender); };
    second->OnStart = [this](QObject *Sender) { SecondMonitorStart(Sender); };
    first->OnStop = [this](QObject *Sender) { FirstMonitorStop(Sender); };
    second->OnStop = [this](QObject *Sender) { SecondMonitorStop(Sender); };
    UpdateMonitorTitles();
}

void MainWindow::FormDestroy()
{
    // Everything the user chose reaches the settings file before anything
    // is torn down, so a failure further on loses none of it.
    SavePortSettings();
    SaveDefaults();
    if (RecentFiles)
        RecentFiles->SaveHistory(GetIniFileName());
    // The ports go before the monitors: destroying a port ends its
    // threads, so no received block is on its way to a monitor that is
    // gone.
    DestroyPorts();
    Documents->setRecentFiles(nullptr);
    delete RecentFiles;
    RecentFiles = nullptr;
    Monitors->DestroyMonitors();
}

void MainWindow::CreatePorts()
{
    FirstPort = new SerialPort(this);
    FirstPort->setObjectName(QStringLiteral("FirstPort"));
    SecondPort = new SerialPort(this);
    SecondPort->setObjectName(QStringLiteral("SecondPort"));
    TransferPort = new SerialPort(this);
    TransferPort->setObjectName(QStringLiteral("TransferPort"));
    Transfers->setPort(TransferPort);
    Monitors->ConnectRelay(FirstPort, SecondPort);
}

void MainWindow::DestroyPorts()
{
    // Not stopped first: destroying a port stops it.
    delete FirstPort;
    FirstPort = nullptr;
    delete SecondPort;
    SecondPort = nullptr;
    Transfers->setPort(nullptr);
    delete TransferPort;
    TransferPort = nullptr;
    Monitors->DisconnectRelay();
}

void MainWindow::SavePortSettings()
{
    PortChoices->SavePortSettings();
    UpdateMonitorTitles();
}

void MainWindow::CopyPortSettings(SerialPort *Port, int PortIndex)
{
    PortChoices->CopyPortSettings(*Port, PortIndex);
}

void MainWindow::OpenTransferPort()
{
    PortChoices->OpenWithFirstPort(*TransferPort);
}

void MainWindow::ConfigureButtClick(QObject * /*Sender*/)
{
    Ui.SetupDialog->showOver(this);
}

void MainWindow::SetupOkClick(QObject * /*Sender*/)
{
    // Hidden first: a settings file that cannot be written says so in a
    // box, and the window has done its part either way.
    Ui.SetupDialog->hide();
    SavePortSettings();
}

void MainWindow::CancelButtonClick(QObject * /*Sender*/)
{
    Ui.SetupDialog->restoreShownChoices();
    Ui.SetupDialog->hide();
    UpdateMonitorTitles();
}

void MainWindow::CommsSetupClose(QObject * /*Sender*/)
{
    SavePortSettings();
}

void MainWindow::MachinesClick()
{
    QStringList ports;
    const IniFile ini(GetIniFileName());
    ports << QString() << ini.readSection(QStringLiteral("SERIAL PORTS"));
    for (int i = 0; !PortChoices->PortName(i).isEmpty(); ++i) {
        if (!ports.contains(PortChoices->PortName(i)))
            ports << PortChoices->PortName(i);
    }
    Ui.MachinesDialog->showMachines(ports);
}

void MainWindow::MachineBoxChange(int Index)
{
    Machines->Chosen(Index);
    Transfers->ShowMachine();
}

void MainWindow::LoadDefaults()
{
    const IniFile ini(GetIniFileName());
    Documents->OpenDialog.initialDir =
        ini.readString(defaultSection, QStringLiteral("FILEDIRECTORY"), QString());
    EditorFontSize = ini.readInteger(defaultSection, QStringLiteral("FONT SIZE"), 8);
    HistorySize = ini.readInteger(defaultSection, QStringLiteral("HISTORY SIZE"), 10);
    FontSizeClick(this);
    Look->Load(ini);
}

void MainWindow::SaveDefaults()
{
    IniWriteBatch together(GetIniFileName());
    IniFile ini(GetIniFileName());
    // A run that chose no file through the Open dialog has nothing newer to
    // say about the folder than what it read at the start: that stays.
    const FileDialogOptions &open = Documents->OpenDialog;
    const QString folder = open.fileName.isEmpty() ? open.initialDir : directoryPart(open.fileName);
    ini.writeString(defaultSection, QStringLiteral("FILEDIRECTORY"), folder);
    ini.writeInteger(defaultSection, QStringLiteral("FONT SIZE"), EditorFontSize);
    Look->Save(ini);
    together.commit();
}

void MainWindow::FontSizeClick(QObject *Sender)
{
    const int tag = tagOf(Sender);
    for (const MainWindowLayout::FontChoice &choice : MainWindowLayout::FontChoices) {
        if (choice.tag == tag)
            EditorFontSize = choice.points;
    }
    QAction *items[] = {Ui.FontSize8, Ui.FontSize10, Ui.FontSize12, Ui.FontSize16};
    for (QAction *item : items)
        item->setChecked(false);
    for (int i = 0; i < 4; ++i) {
        if (MainWindowLayout::FontChoices[i].points == EditorFontSize)
            items[i]->setChecked(true);
    }
    for (QMdiSubWindow *child : childWindows()) {
        if (auto *target = dynamic_cast<TextSizeTarget *>(child))
            target->SetTextSize(EditorFontSize);
    }
}

QList<QMdiSubWindow *> MainWindow::childWindows() const
{
    return Ui.ClientArea->subWindowList(QMdiArea::CreationOrder);
}

void MainWindow::WindowTile()
{
    tileVertically(Ui.ClientArea, childWindows());
}

void MainWindow::WindowCascade()
{
    Ui.ClientArea->cascadeSubWindows();
}

void MainWindow::WindowArrange()
{
    arrangeIcons(Ui.ClientArea, childWindows());
}

// The manual is the README and docs/ as installed. There is no help system
// to search or to explain, so those two requests find nothing to show.
void MainWindow::HelpContents()
{
    Help->Contents();
}
void MainWindow::HelpSearch() {}
void MainWindow::HelpHowToUse() {}
void MainWindow::HelpAbout()
{
    Help->About();
}
