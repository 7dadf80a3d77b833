#include "shell/main_form.h"

#include "editor/input_win.h"
#include "editor/program_editor.h"
#include "os/ini_file.h"
#include "serial/rezovov32.h"
#include "settings/net_util.h"
#include "settings/pos_size.h"
#include "shell/comms_setup.h"
#include "shell/file_history.h"
#include "shell/port_settings.h"
#include "shell/recovery_files.h"
#include "shell/window_arrangement.h"
#include "transfer/editor_targets.h"
#include "transfer/port_relay.h"
#include "transfer/receive_sink.h"
#include "transfer/relay_capture.h"
#include "transfer/send_job.h"
#include "ui/command_guard.h"
#include "ui/text_size_target.h"

#include <QAction>
#include <QCloseEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QPrinter>
#include <QPushButton>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>

namespace
{

const QString defaultSection = QStringLiteral("DEFAULT");

// The Font Size entries' tags and the sizes they choose.
struct FontChoice {
    int tag;
    int points;
};
constexpr FontChoice fontChoices[] = {{1, 8}, {2, 10}, {3, 12}, {4, 16}};

int tagOf(QObject *sender)
{
    if (auto *action = qobject_cast<QAction *>(sender))
        return action->data().toInt();
    return 0;
}

QLabel *counterPanel(QWidget *parent, const char *name)
{
    auto *panel = new QLabel(QStringLiteral("0"), parent);
    panel->setObjectName(QLatin1String(name));
    panel->setFixedSize(80, 21);
    panel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panel->setAutoFillBackground(true);
    QPalette palette = panel->palette();
    palette.setColor(QPalette::Window, Qt::black);
    palette.setColor(QPalette::WindowText, QColor(0x00, 0xFF, 0x00)); // lime
    panel->setPalette(palette);
    QFont font = panel->font();
    font.setPointSize(10);
    panel->setFont(font);
    return panel;
}

QLabel *caption(QWidget *parent, const char *name, const QString &text)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    return label;
}

// The directory part of a file name with its trailing separator; empty
// when the name has none.
QString directoryPart(const QString &fileName)
{
    return fileName.left(fileName.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

TMainForm::TMainForm(QWidget *parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Orwen's RS232 Ruduvov"));
    // The designed font; where it is not installed the system's sans serif
    // of the same size stands in.
    setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
    setGeometry(123, 142, 787, 484);

    ClientArea = new QMdiArea(this);
    ClientArea->setObjectName(QStringLiteral("ClientArea"));
    ClientArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    ClientArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setCentralWidget(ClientArea);

    buildMenus();
    buildToolbar();
    buildStatusPanel();
    buildKeys();

    CommsSetup = new TCommsSetup(this);
    PortChoices = std::make_unique<PortSettings>(*CommsSetup);
    ConnectPortSetup();
    ConnectTransfers();

    OpenDialog.filter = QStringLiteral("Mill Files (*.fnc)|*.fnc|Lathe Files (*.fnl)|*.fnl|"
                                       "Robot Files (*.rob)|*.rob|All Files (*.*)|*.*");

    setDialogParent(this);

    Pos_size1 = new TPos_size(this);
    Pos_size1->ControlName = QStringLiteral("KesComm");
    // A placement that cannot be read is no reason not to start.
    CommandGuard::run([this] { Pos_size1->Loaded(); });

    CommandGuard::run([this] { FormCreate(); });
}

TMainForm::~TMainForm()
{
    CommandGuard::run([this] { FormDestroy(); });
    if (dialogParent() == this)
        setDialogParent(nullptr);
}

void TMainForm::buildMenus()
{
    FileMenu = menuBar()->addMenu(QStringLiteral("&File"));
    FileMenu->setObjectName(QStringLiteral("FileMenu"));
    FileNewItem = addCommand(FileMenu, "FileNewItem", QStringLiteral("&New"),
                             QStringLiteral("Create a new file"), &TMainForm::FileNew);
    FileOpenItem = addCommand(FileMenu, "FileOpenItem", QStringLiteral("&Open..."),
                              QStringLiteral("Open an existing file"), &TMainForm::FileOpen);
    Reopen1 = FileMenu->addMenu(QStringLiteral("&Reopen"));
    Reopen1->setObjectName(QStringLiteral("Reopen1"));
    Reopen1->menuAction()->setObjectName(QStringLiteral("Reopen1Item"));
    FileSaveItem = addCommand(FileMenu, "FileSaveItem", QStringLiteral("&Save"),
                              QStringLiteral("Save current file"), &TMainForm::FileSave);
    FileSaveAsItem =
        addCommand(FileMenu, "FileSaveAsItem", QStringLiteral("Save &As..."),
                   QStringLiteral("Save current file under a new name"), &TMainForm::FileSaveAs);
    N1 = addSeparator(FileMenu, "N1");
    FilePrintItem = addCommand(FileMenu, "FilePrintItem", QStringLiteral("&Print"),
                               QStringLiteral("Print current file"), &TMainForm::FilePrint);
    FilePrintSetupItem =
        addCommand(FileMenu, "FilePrintSetupItem", QStringLiteral("P&rint Setup..."),
                   QStringLiteral("Change printer setup"), &TMainForm::FilePrintSetup);
    N4 = addSeparator(FileMenu, "N4");
    FileExitItem = addCommand(FileMenu, "FileExitItem", QStringLiteral("E&xit"),
                              QStringLiteral("Exit this application"), &TMainForm::FileExit);

    Setup1 = menuBar()->addMenu(QStringLiteral("&Setup"));
    Setup1->setObjectName(QStringLiteral("Setup1"));
    FontSize1 = Setup1->addMenu(QStringLiteral("&Font Size"));
    FontSize1->setObjectName(QStringLiteral("FontSize1"));
    FontSize1->menuAction()->setObjectName(QStringLiteral("FontSize1Item"));
    QAction **sizeItems[] = {&N81, &N101, &N121, &N161};
    const char *sizeNames[] = {"N81", "N101", "N121", "N161"};
    for (int i = 0; i < 4; ++i) {
        // Check marks, not radio marks: no action group, and each entry is
        // checked or unchecked by FontSize1Click alone.
        QAction *item = FontSize1->addAction(QString::number(fontChoices[i].points));
        item->setObjectName(QLatin1String(sizeNames[i]));
        item->setCheckable(true);
        item->setData(fontChoices[i].tag);
        connect(item, &QAction::triggered, this,
                [this, item] { CommandGuard::run([this, item] { FontSize1Click(item); }); });
        *sizeItems[i] = item;
    }
    RS232port1 =
        addCommand(Setup1, "RS232port1", QStringLiteral("&RS232 port"), QString(), nullptr);
    CaptureRelay1 = addCommand(Setup1, "CaptureRelay1", QStringLiteral("Capture relay..."),
                               QStringLiteral("Record both relay ports' bytes and line events"),
                               &TMainForm::CaptureRelay1Click);
    CaptureRelay1->setCheckable(true);

    WindowMenu = menuBar()->addMenu(QStringLiteral("&Window"));
    WindowMenu->setObjectName(QStringLiteral("WindowMenu"));
    WindowTileItem = addCommand(WindowMenu, "WindowTileItem", QStringLiteral("&Tile"),
                                QStringLiteral("Tile all windows"), &TMainForm::WindowTile);
    WindowCascadeItem =
        addCommand(WindowMenu, "WindowCascadeItem", QStringLiteral("&Cascade"),
                   QStringLiteral("Cascade all windows"), &TMainForm::WindowCascade);
    WindowArrangeItem =
        addCommand(WindowMenu, "WindowArrangeItem", QStringLiteral("&Arrange All"),
                   QStringLiteral("Arrange minimized windows"), &TMainForm::WindowArrange);
    CloseAll2 = addCommand(WindowMenu, "CloseAll2", QStringLiteral("&Close All"), QString(),
                           &TMainForm::CloseAll1Click);

    HelpMenu = menuBar()->addMenu(QStringLiteral("&Help"));
    HelpMenu->setObjectName(QStringLiteral("HelpMenu"));
    HelpContentsItem =
        addCommand(HelpMenu, "HelpContentsItem", QStringLiteral("&Contents"),
                   QStringLiteral("Display the help contents screen"), &TMainForm::HelpContents);
    HelpSearchItem =
        addCommand(HelpMenu, "HelpSearchItem", QStringLiteral("&Search for Help On..."),
                   QStringLiteral("Search help file for a topic"), &TMainForm::HelpSearch);
    HelpHowToUseItem =
        addCommand(HelpMenu, "HelpHowToUseItem", QStringLiteral("&How to Use Help"),
                   QStringLiteral("Help on using the help system"), &TMainForm::HelpHowToUse);
    N3 = addSeparator(HelpMenu, "N3");
    HelpAboutItem = addCommand(HelpMenu, "HelpAboutItem", QStringLiteral("&About..."),
                               QStringLiteral("Show program information"), &TMainForm::HelpAbout);
}

QAction *TMainForm::addCommand(QMenu *menu, const char *name, const QString &text,
                               const QString &hint, void (TMainForm::*handler)())
{
    QAction *action = menu->addAction(text);
    action->setObjectName(QLatin1String(name));
    // The hint travels as the entry's status tip, which reaches ShowHint.
    action->setStatusTip(hint);
    if (handler) {
        connect(action, &QAction::triggered, this,
                [this, handler] { CommandGuard::run([this, handler] { (this->*handler)(); }); });
    }
    return action;
}

QAction *TMainForm::addSeparator(QMenu *menu, const char *name)
{
    QAction *separator = menu->addSeparator();
    separator->setObjectName(QLatin1String(name));
    return separator;
}

void TMainForm::buildToolbar()
{
    KesComm = new QToolBar(QStringLiteral("KesComm RS232 functions"), this);
    KesComm->setObjectName(QStringLiteral("KesComm"));
    KesComm->setAllowedAreas(Qt::TopToolBarArea | Qt::BottomToolBarArea);
    KesComm->setMovable(true);
    KesComm->setFloatable(true);
    KesComm->setToolButtonStyle(Qt::ToolButtonTextOnly);
    addToolBar(Qt::TopToolBarArea, KesComm);

    struct Button {
        QPushButton **field;
        const char *name;
        const char *caption;
        const char *tooltip;
    } buttons[] = {
        {&SendButt, "SendButt", "Send --->", "Send data from current editor"},
        {&SendOne, "SendOne", "Line by line --->", "Send one line of data at a time"},
        {&ReceiveButt, "ReceiveButt", "Receive <---", "Receive data into current Receive editor"},
        {&StopButt, "StopButt", "Stop", "Stop sending or receiveing data"},
        {&ConfigureButt, "ConfigureButt", "RS Configure", "Configure RS232 parameters"},
    };
    for (const Button &b : buttons) {
        // Raised push buttons, 80 by 30; a caption that does not fit the
        // stand-in font at 80 pixels widens its button rather than being cut.
        auto *button = new QPushButton(QString::fromLatin1(b.caption), KesComm);
        button->setObjectName(QLatin1String(b.name));
        button->setToolTip(QString::fromLatin1(b.tooltip));
        button->setFocusPolicy(Qt::NoFocus);
        button->setFixedHeight(30);
        button->setFixedWidth(
            std::max(80, button->fontMetrics().horizontalAdvance(button->text()) + 12));
        KesComm->addWidget(button);
        *b.field = button;
    }
}

void TMainForm::buildKeys()
{
    // The document commands take the keys every desktop program uses. None
    // of them, nor F5 to F8, is bound by the editor control or by the child
    // windows' system menus, so they work while an editor has the focus.
    const struct {
        QAction *item;
        QKeySequence key;
    } documentKeys[] = {
        {FileNewItem, QKeySequence(Qt::CTRL | Qt::Key_N)},
        {FileOpenItem, QKeySequence(Qt::CTRL | Qt::Key_O)},
        {FileSaveItem, QKeySequence(Qt::CTRL | Qt::Key_S)},
        {FileSaveAsItem, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)},
        {FilePrintItem, QKeySequence(Qt::CTRL | Qt::Key_P)},
        {FileExitItem, QKeySequence(Qt::CTRL | Qt::Key_Q)},
    };
    for (const auto &k : documentKeys)
        k.item->setShortcut(k.key);

    // Function keys for the transfers: one key without a chord, in the
    // toolbar's order, typing nothing into the text. F1, F10, F11 and F12
    // stay with the desktop (help, menu bar, full screen).
    const struct {
        QAction **field;
        const char *name;
        QPushButton *button;
        Qt::Key key;
    } transferKeys[] = {
        {&SendKey, "SendKey", SendButt, Qt::Key_F5},
        {&SendOneKey, "SendOneKey", SendOne, Qt::Key_F6},
        {&ReceiveKey, "ReceiveKey", ReceiveButt, Qt::Key_F7},
        {&StopKey, "StopKey", StopButt, Qt::Key_F8},
    };
    for (const auto &k : transferKeys) {
        auto *action = new QAction(k.button->text(), this);
        action->setObjectName(QLatin1String(k.name));
        action->setShortcut(QKeySequence(k.key));
        connect(action, &QAction::triggered, k.button, &QPushButton::click);
        addAction(action);
        *k.field = action;
    }
}

void TMainForm::buildStatusPanel()
{
    // A status bar of our own content: it never shows messages (menu hints
    // go to ShowHint, which drops them), so the counters stay in view.
    StatusPanel = new QStatusBar(this);
    StatusPanel->setObjectName(QStringLiteral("StatusPanel"));
    StatusPanel->setSizeGripEnabled(false);
    StatusPanel->setFixedHeight(47);
    setStatusBar(StatusPanel);

    auto *content = new QWidget(StatusPanel);
    auto *rows = new QVBoxLayout(content);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(2);
    auto *top = new QHBoxLayout;
    top->setContentsMargins(4, 0, 0, 0);
    top->setSpacing(6);
    Label1 = caption(content, "Label1", QStringLiteral("Sending:"));
    Sent = counterPanel(content, "Sent");
    Label2 = caption(content, "Label2", QStringLiteral("of"));
    SentOf = counterPanel(content, "SentOf");
    Label3 = caption(content, "Label3", QStringLiteral("Receiving:"));
    Received = counterPanel(content, "Received");
    for (QWidget *w : {static_cast<QWidget *>(Label1), static_cast<QWidget *>(Sent),
                       static_cast<QWidget *>(Label2), static_cast<QWidget *>(SentOf),
                       static_cast<QWidget *>(Label3), static_cast<QWidget *>(Received)})
        top->addWidget(w);
    top->addStretch(1);
    rows->addLayout(top);

    Sending = new QLabel(content);
    Sending->setObjectName(QStringLiteral("Sending"));
    Sending->setFixedHeight(21);
    Sending->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    Sending->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    QFont font = Sending->font();
    font.setPointSize(8);
    Sending->setFont(font);
    // A long line must not widen the window.
    Sending->setMinimumWidth(1);
    Sending->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    rows->addWidget(Sending);

    StatusPanel->addWidget(content, 1);
}

QMenu *TMainForm::createPopupMenu()
{
    return nullptr;
}

bool TMainForm::event(QEvent *event)
{
    if (event->type() == QEvent::StatusTip) {
        const QString tip = static_cast<QStatusTipEvent *>(event)->tip();
        CommandGuard::run([this, &tip] { ShowHint(tip); });
        return true;
    }
    return QMainWindow::event(event);
}

void TMainForm::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (!FormShown) {
        FormShown = true;
        CommandGuard::run([this] { FormShow(); });
    }
}

void TMainForm::closeEvent(QCloseEvent *event)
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
    Job->stop();
    if (OnClosed)
        CommandGuard::run([this] { OnClosed(); });
}

QList<QPointer<QMdiSubWindow>> TMainForm::closeOrder() const
{
    const QList<QMdiSubWindow *> order =
        ClientArea->subWindowList(QMdiArea::ActivationHistoryOrder);
    return QList<QPointer<QMdiSubWindow>>(order.begin(), order.end());
}

bool TMainForm::ConfirmEnd()
{
    return ConfirmCloseEditors(closeOrder());
}

void TMainForm::EndWithoutQuestions()
{
    if (EndingWithoutQuestions)
        return;
    EndingWithoutQuestions = true;
    Job->stop();
    QList<TInputWin *> changed;
    for (const QPointer<QMdiSubWindow> &w : closeOrder()) {
        auto *editor = qobject_cast<TInputWin *>(w.data());
        if (editor && editor->IsChanged())
            changed.append(editor);
    }
    // Nobody is there to answer a box: what cannot be written is lost
    // either way, and the shut-down goes on.
    if (!changed.isEmpty())
        RecoveryFiles(GetIniFileName()).save(changed);
    // A question box open at this moment holds close() off (the window is
    // closing already), so the loops are ended here as well: every nested
    // loop returns, and the program's own one ends.
    close();
    if (OnClosed)
        CommandGuard::run([this] { OnClosed(); });
}

void TMainForm::OfferRecovery()
{
    RecoveryFiles files(GetIniFileName());
    const QList<RecoveryFiles::Entry> found = files.found();
    if (found.isEmpty())
        return;
    const QString text =
        QStringLiteral("The program was ended with text not saved in %1 window(s); it was "
                       "kept in recovery files in %2.\n\nOpen it in editor windows now?\n"
                       "(No deletes the recovery files, Cancel keeps them for the next start.)")
            .arg(found.size())
            .arg(QFileInfo(files.indexPath()).absolutePath());
    switch (dialogs().confirmYesNoCancel(text)) {
    case DialogAnswer::Yes: {
        QList<RecoveryFiles::Entry> opened;
        for (const RecoveryFiles::Entry &e : found) {
            TInputWin *win = OpenMDIChild(e.path);
            if (!win)
                continue;
            // Under its own name again, and changed: it is not saved there.
            win->setWindowTitle(e.caption);
            win->Editor->setChanged(true);
            opened.append(e);
        }
        files.remove(opened);
        break;
    }
    case DialogAnswer::No:
        files.remove(found);
        break;
    default:
        break;
    }
}

void TMainForm::ShowHint(const QString &) {}

void TMainForm::FormCreate()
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
    // Editor ids start at 1, and no editor is a receive target yet.
    WinCount = 0;
    Receiver->setTargetId(-1);
    Receiver->resetCount();
    // The recent-files list is made once HistorySize is known: the Reopen
    // menu it builds while loading shows that many entries at most.
    RecentFiles = new TFileHistory(this);
    RecentFiles->Size = HistorySize;
    RecentFiles->OnClick = [this](QObject *Sender) { HistoryClick(Sender); };
    RecentFiles->LoadHistory(GetIniFileName(), Reopen1);
}

void TMainForm::FormShow()
{
    // The monitor windows are made at the first show: a child window's
    // saved placement is checked against the client area, whose size is
    // known only once the main window is laid out.
    CreateRuduvovs();
}

void TMainForm::FormDestroy()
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
    delete RecentFiles;
    RecentFiles = nullptr;
    DestroyRuduvovs();
}

void TMainForm::CreatePorts()
{
    FirstPort = new TREZOvov32(this);
    FirstPort->setObjectName(QStringLiteral("FirstPort"));
    SecondPort = new TREZOvov32(this);
    SecondPort->setObjectName(QStringLiteral("SecondPort"));
    TransferPort = new TREZOvov32(this);
    TransferPort->setObjectName(QStringLiteral("TransferPort"));
    ConnectRelay();
}

void TMainForm::DestroyPorts()
{
    // Not stopped first: destroying a port stops it.
    delete FirstPort;
    FirstPort = nullptr;
    delete SecondPort;
    SecondPort = nullptr;
    delete TransferPort;
    TransferPort = nullptr;
    Relay.reset();
    // After the ports, so that it records their closing.
    EndCapture();
}

void TMainForm::SavePortSettings()
{
    PortChoices->SavePortSettings();
    UpdateRuduvovTitles();
}

void TMainForm::CopyPortSettings(TREZOvov32 *Port, int PortIndex)
{
    PortChoices->CopyPortSettings(*Port, PortIndex);
}

void TMainForm::OpenTransferPort()
{
    PortChoices->OpenWithFirstPort(*TransferPort);
}

void TMainForm::ConfigureButtClick(QObject * /*Sender*/)
{
    CommsSetup->showOver(this);
}

void TMainForm::Button1Click(QObject * /*Sender*/)
{
    CommsSetup->hide();
}

void TMainForm::CommsSetupClose(QObject * /*Sender*/)
{
    SavePortSettings();
}

void TMainForm::ConnectPortSetup()
{
    connect(ConfigureButt, &QPushButton::clicked, this,
            [this] { CommandGuard::run([this] { ConfigureButtClick(ConfigureButt); }); });
    connect(RS232port1, &QAction::triggered, this,
            [this] { CommandGuard::run([this] { ConfigureButtClick(RS232port1); }); });
    connect(CommsSetup->Button1, &QPushButton::clicked, this,
            [this] { CommandGuard::run([this] { Button1Click(CommsSetup->Button1); }); });
    CommsSetup->OnClose = [this](QObject *Sender) { CommsSetupClose(Sender); };
}

void TMainForm::LoadDefaults()
{
    const IniFile ini(GetIniFileName());
    OpenDialog.initialDir =
        ini.readString(defaultSection, QStringLiteral("FILEDIRECTORY"), QString());
    EditorFontSize = ini.readInteger(defaultSection, QStringLiteral("FONT SIZE"), 8);
    HistorySize = ini.readInteger(defaultSection, QStringLiteral("HISTORY SIZE"), 10);
    FontSize1Click(this);
}

void TMainForm::SaveDefaults()
{
    IniWriteBatch together(GetIniFileName());
    IniFile ini(GetIniFileName());
    // A run that chose no file through the Open dialog has nothing newer to
    // say about the folder than what it read at the start: that stays.
    const QString folder =
        OpenDialog.fileName.isEmpty() ? OpenDialog.initialDir : directoryPart(OpenDialog.fileName);
    ini.writeString(defaultSection, QStringLiteral("FILEDIRECTORY"), folder);
    ini.writeInteger(defaultSection, QStringLiteral("FONT SIZE"), EditorFontSize);
    together.commit();
}

void TMainForm::FontSize1Click(QObject *Sender)
{
    const int tag = tagOf(Sender);
    for (const FontChoice &choice : fontChoices) {
        if (choice.tag == tag)
            EditorFontSize = choice.points;
    }
    QAction *items[] = {N81, N101, N121, N161};
    for (QAction *item : items)
        item->setChecked(false);
    for (int i = 0; i < 4; ++i) {
        if (fontChoices[i].points == EditorFontSize)
            items[i]->setChecked(true);
    }
    for (QMdiSubWindow *child : childWindows()) {
        if (auto *target = dynamic_cast<TextSizeTarget *>(child))
            target->SetTextSize(EditorFontSize);
    }
}

QList<QMdiSubWindow *> TMainForm::childWindows() const
{
    return ClientArea->subWindowList(QMdiArea::CreationOrder);
}

void TMainForm::WindowTile()
{
    tileVertically(ClientArea, childWindows());
}

void TMainForm::WindowCascade()
{
    ClientArea->cascadeSubWindows();
}

void TMainForm::WindowArrange()
{
    arrangeIcons(ClientArea, childWindows());
}

// No help file is configured, so the three help requests find nothing to
// show, and About has nothing to say.
void TMainForm::HelpContents() {}
void TMainForm::HelpSearch() {}
void TMainForm::HelpHowToUse() {}
void TMainForm::HelpAbout() {}
