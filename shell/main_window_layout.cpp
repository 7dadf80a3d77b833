#include "shell/main_window_layout.h"

#include "shell/machines_window.h"
#include "shell/main_window.h"
#include "shell/main_window_controls.h"
#include "shell/setup_window.h"
#include "ui/command_guard.h"

#include <QAction>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>

namespace
{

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

// Runs `handler` of the window, with `control` as its sender, whenever
// `control` raises `signal`.
template <typename Control, typename Signal>
void wire(MainWindow &form, Control *control, Signal signal, void (MainWindow::*handler)(QObject *))
{
    MainWindow *window = &form;
    QObject::connect(control, signal, window, [window, control, handler] {
        CommandGuard::run([window, control, handler] { (window->*handler)(control); });
    });
}

QLabel *caption(QWidget *parent, const char *name, const QString &text)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    return label;
}

} // namespace

void MainWindowLayout::build(MainWindow &form, MainWindowControls &ui)
{
    MainWindowLayout layout(form, ui);
    layout.buildWindow();
    layout.buildMenus();
    layout.buildToolbar();
    layout.buildStatusPanel();
    layout.buildKeys();
    layout.buildSetupWindow();
    layout.buildMachineControls();
    layout.buildEditorCommands();
}

void MainWindowLayout::buildWindow()
{
    Form.setObjectName(QStringLiteral("MainForm"));
    Form.setWindowTitle(QStringLiteral("kescomm"));
    // The designed font; where it is not installed the system's sans serif
    // of the same size stands in.
    Form.setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
    Form.setGeometry(123, 142, 787, 484);

    Ui.ClientArea = new QMdiArea(&Form);
    Ui.ClientArea->setObjectName(QStringLiteral("ClientArea"));
    Ui.ClientArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    Ui.ClientArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    Form.setCentralWidget(Ui.ClientArea);
}

void MainWindowLayout::buildMenus()
{
    Ui.FileMenu = Form.menuBar()->addMenu(QStringLiteral("&File"));
    Ui.FileMenu->setObjectName(QStringLiteral("FileMenu"));
    Ui.FileNewItem = addCommand(Ui.FileMenu, "FileNewItem", QStringLiteral("&New"),
                                QStringLiteral("Create a new file"), &MainWindow::FileNew);
    Ui.FileOpenItem = addCommand(Ui.FileMenu, "FileOpenItem", QStringLiteral("&Open..."),
                                 QStringLiteral("Open an existing file"), &MainWindow::FileOpen);
    Ui.ReopenMenu = Ui.FileMenu->addMenu(QStringLiteral("&Reopen"));
    Ui.ReopenMenu->setObjectName(QStringLiteral("Reopen1"));
    Ui.ReopenMenu->menuAction()->setObjectName(QStringLiteral("Reopen1Item"));
    Ui.FileSaveItem = addCommand(Ui.FileMenu, "FileSaveItem", QStringLiteral("&Save"),
                                 QStringLiteral("Save current file"), &MainWindow::FileSave);
    Ui.FileSaveAsItem =
        addCommand(Ui.FileMenu, "FileSaveAsItem", QStringLiteral("Save &As..."),
                   QStringLiteral("Save current file under a new name"), &MainWindow::FileSaveAs);
    Ui.PrintSeparator = addSeparator(Ui.FileMenu, "N1");
    Ui.FilePrintItem = addCommand(Ui.FileMenu, "FilePrintItem", QStringLiteral("&Print"),
                                  QStringLiteral("Print current file"), &MainWindow::FilePrint);
    Ui.FilePrintSetupItem =
        addCommand(Ui.FileMenu, "FilePrintSetupItem", QStringLiteral("P&rint Setup..."),
                   QStringLiteral("Change printer setup"), &MainWindow::FilePrintSetup);
    Ui.ExitSeparator = addSeparator(Ui.FileMenu, "N4");
    Ui.FileExitItem = addCommand(Ui.FileMenu, "FileExitItem", QStringLiteral("E&xit"),
                                 QStringLiteral("Exit this application"), &MainWindow::FileExit);

    Ui.SetupMenu = Form.menuBar()->addMenu(QStringLiteral("&Setup"));
    Ui.SetupMenu->setObjectName(QStringLiteral("Setup1"));
    Ui.FontSizeMenu = Ui.SetupMenu->addMenu(QStringLiteral("&Font Size"));
    Ui.FontSizeMenu->setObjectName(QStringLiteral("FontSize1"));
    Ui.FontSizeMenu->menuAction()->setObjectName(QStringLiteral("FontSize1Item"));
    QAction **sizeItems[] = {&Ui.FontSize8, &Ui.FontSize10, &Ui.FontSize12, &Ui.FontSize16};
    const char *sizeNames[] = {"N81", "N101", "N121", "N161"};
    for (int i = 0; i < 4; ++i) {
        // Check marks, not radio marks: no action group, and each entry is
        // checked or unchecked by FontSizeClick alone.
        QAction *item = Ui.FontSizeMenu->addAction(QString::number(FontChoices[i].points));
        item->setObjectName(QLatin1String(sizeNames[i]));
        item->setCheckable(true);
        item->setData(FontChoices[i].tag);
        wire(Form, item, &QAction::triggered, &MainWindow::FontSizeClick);
        *sizeItems[i] = item;
    }
    Ui.PortSetupItem =
        addCommand(Ui.SetupMenu, "RS232port1", QStringLiteral("&RS232 port"), QString(), nullptr);
    wire(Form, Ui.PortSetupItem, &QAction::triggered, &MainWindow::ConfigureButtClick);
    Ui.CaptureRelayItem =
        addCommand(Ui.SetupMenu, "CaptureRelay1", QStringLiteral("Capture relay..."),
                   QStringLiteral("Record both relay ports' bytes and line events"),
                   &MainWindow::CaptureRelayClick);
    Ui.CaptureRelayItem->setCheckable(true);

    Ui.WindowMenu = Form.menuBar()->addMenu(QStringLiteral("&Window"));
    Ui.WindowMenu->setObjectName(QStringLiteral("WindowMenu"));
    Ui.WindowTileItem = addCommand(Ui.WindowMenu, "WindowTileItem", QStringLiteral("&Tile"),
                                   QStringLiteral("Tile all windows"), &MainWindow::WindowTile);
    Ui.WindowCascadeItem =
        addCommand(Ui.WindowMenu, "WindowCascadeItem", QStringLiteral("&Cascade"),
                   QStringLiteral("Cascade all windows"), &MainWindow::WindowCascade);
    Ui.WindowArrangeItem =
        addCommand(Ui.WindowMenu, "WindowArrangeItem", QStringLiteral("&Arrange All"),
                   QStringLiteral("Arrange minimized windows"), &MainWindow::WindowArrange);
    Ui.CloseAllItem = addCommand(Ui.WindowMenu, "CloseAll2", QStringLiteral("&Close All"),
                                 QString(), &MainWindow::CloseAllClick);

    Ui.HelpMenu = Form.menuBar()->addMenu(QStringLiteral("&Help"));
    Ui.HelpMenu->setObjectName(QStringLiteral("HelpMenu"));
    Ui.HelpContentsItem =
        addCommand(Ui.HelpMenu, "HelpContentsItem", QStringLiteral("&Contents"),
                   QStringLiteral("Display the help contents screen"), &MainWindow::HelpContents);
    Ui.HelpSearchItem =
        addCommand(Ui.HelpMenu, "HelpSearchItem", QStringLiteral("&Search for Help On..."),
                   QStringLiteral("Search help file for a topic"), &MainWindow::HelpSearch);
    Ui.HelpHowToUseItem =
        addCommand(Ui.HelpMenu, "HelpHowToUseItem", QStringLiteral("&How to Use Help"),
                   QStringLiteral("Help on using the help system"), &MainWindow::HelpHowToUse);
    Ui.AboutSeparator = addSeparator(Ui.HelpMenu, "N3");
    Ui.HelpAboutItem =
        addCommand(Ui.HelpMenu, "HelpAboutItem", QStringLiteral("&About..."),
                   QStringLiteral("Show program information"), &MainWindow::HelpAbout);
}

QAction *MainWindowLayout::addCommand(QMenu *menu, const char *name, const QString &text,
                                      const QString &hint, void (MainWindow::*handler)())
{
    QAction *action = menu->addAction(text);
    action->setObjectName(QLatin1String(name));
    // The hint travels as the entry's status tip, which reaches ShowHint.
    action->setStatusTip(hint);
    if (handler) {
        MainWindow *form = &Form;
        QObject::connect(action, &QAction::triggered, form, [form, handler] {
            CommandGuard::run([form, handler] { (form->*handler)(); });
        });
    }
    return action;
}

QAction *MainWindowLayout::addSeparator(QMenu *menu, const char *name)
{
    QAction *separator = menu->addSeparator();
    separator->setObjectName(QLatin1String(name));
    return separator;
}

void MainWindowLayout::buildToolbar()
{
    Ui.KesComm = new QToolBar(QStringLiteral("KesComm RS232 functions"), &Form);
    Ui.KesComm->setObjectName(QStringLiteral("KesComm"));
    Ui.KesComm->setAllowedAreas(Qt::TopToolBarArea | Qt::BottomToolBarArea);
    Ui.KesComm->setMovable(true);
    Ui.KesComm->setFloatable(true);
    Ui.KesComm->setToolButtonStyle(Qt::ToolButtonTextOnly);
    Form.addToolBar(Qt::TopToolBarArea, Ui.KesComm);

    struct Button {
        QPushButton **field;
        const char *name;
        const char *caption;
        const char *tooltip;
        void (MainWindow::*handler)(QObject *);
    } buttons[] = {
        {&Ui.SendButt, "SendButt", "Send --->", "Send data from current editor",
         &MainWindow::SendButtClick},
        {&Ui.SendOne, "SendOne", "Line by line --->", "Send one line of data at a time",
         &MainWindow::SendButtClick},
        {&Ui.ReceiveButt, "ReceiveButt", "Receive <---", "Receive data into current Receive editor",
         &MainWindow::ReceiveButtClick},
        {&Ui.StopButt, "StopButt", "Stop", "Stop sending or receiveing data",
         &MainWindow::StopButtClick},
        {&Ui.ConfigureButt, "ConfigureButt", "RS Configure", "Configure RS232 parameters",
         &MainWindow::ConfigureButtClick},
    };
    for (const Button &b : buttons) {
        // Raised push buttons, 80 by 30; a caption that does not fit the
        // stand-in font at 80 pixels widens its button rather than being cut.
        auto *button = new QPushButton(QString::fromLatin1(b.caption), Ui.KesComm);
        button->setObjectName(QLatin1String(b.name));
        button->setToolTip(QString::fromLatin1(b.tooltip));
        button->setFocusPolicy(Qt::NoFocus);
        button->setFixedHeight(30);
        button->setFixedWidth(
            std::max(80, button->fontMetrics().horizontalAdvance(button->text()) + 12));
        Ui.KesComm->addWidget(button);
        *b.field = button;
        // The button itself is the sender: Line by line is told from Send by
        // its name.
        wire(Form, button, &QPushButton::clicked, b.handler);
    }
}

void MainWindowLayout::buildKeys()
{
    // The document commands take the keys every desktop program uses. None
    // of them, nor F5 to F8, is bound by the editor control or by the child
    // windows' system menus, so they work while an editor has the focus.
    const struct {
        QAction *item;
        QKeySequence key;
    } documentKeys[] = {
        {Ui.FileNewItem, QKeySequence(Qt::CTRL | Qt::Key_N)},
        {Ui.FileOpenItem, QKeySequence(Qt::CTRL | Qt::Key_O)},
        {Ui.FileSaveItem, QKeySequence(Qt::CTRL | Qt::Key_S)},
        {Ui.FileSaveAsItem, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)},
        {Ui.FilePrintItem, QKeySequence(Qt::CTRL | Qt::Key_P)},
        {Ui.FileExitItem, QKeySequence(Qt::CTRL | Qt::Key_Q)},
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
        {&Ui.SendKey, "SendKey", Ui.SendButt, Qt::Key_F5},
        {&Ui.SendOneKey, "SendOneKey", Ui.SendOne, Qt::Key_F6},
        {&Ui.ReceiveKey, "ReceiveKey", Ui.ReceiveButt, Qt::Key_F7},
        {&Ui.StopKey, "StopKey", Ui.StopButt, Qt::Key_F8},
    };
    for (const auto &k : transferKeys) {
        auto *action = new QAction(k.button->text(), &Form);
        action->setObjectName(QLatin1String(k.name));
        action->setShortcut(QKeySequence(k.key));
        QObject::connect(action, &QAction::triggered, k.button, &QPushButton::click);
        Form.addAction(action);
        *k.field = action;
    }
}

void MainWindowLayout::buildStatusPanel()
{
    // A status bar of our own content: it never shows messages (menu hints
    // go to ShowHint, which drops them), so the counters stay in view.
    Ui.StatusPanel = new QStatusBar(&Form);
    Ui.StatusPanel->setObjectName(QStringLiteral("StatusPanel"));
    Ui.StatusPanel->setSizeGripEnabled(false);
    Ui.StatusPanel->setFixedHeight(47);
    Form.setStatusBar(Ui.StatusPanel);

    auto *content = new QWidget(Ui.StatusPanel);
    auto *rows = new QVBoxLayout(content);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(2);
    auto *top = new QHBoxLayout;
    top->setContentsMargins(4, 0, 0, 0);
    top->setSpacing(6);
    Ui.SendingLabel = caption(content, "Label1", QStringLiteral("Sending:"));
    Ui.Sent = counterPanel(content, "Sent");
    Ui.OfLabel = caption(content, "Label2", QStringLiteral("of"));
    Ui.SentOf = counterPanel(content, "SentOf");
    Ui.ReceivingLabel = caption(content, "Label3", QStringLiteral("Receiving:"));
    Ui.Received = counterPanel(content, "Received");
    for (QWidget *w :
         {static_cast<QWidget *>(Ui.SendingLabel), static_cast<QWidget *>(Ui.Sent),
          static_cast<QWidget *>(Ui.OfLabel), static_cast<QWidget *>(Ui.SentOf),
          static_cast<QWidget *>(Ui.ReceivingLabel), static_cast<QWidget *>(Ui.Received)})
        top->addWidget(w);
    top->addStretch(1);
    rows->addLayout(top);

    Ui.Sending = new QLabel(content);
    Ui.Sending->setObjectName(QStringLiteral("Sending"));
    Ui.Sending->setFixedHeight(21);
    Ui.Sending->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    Ui.Sending->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    QFont font = Ui.Sending->font();
    font.setPointSize(8);
    Ui.Sending->setFont(font);
    // A long line must not widen the window.
    Ui.Sending->setMinimumWidth(1);
    Ui.Sending->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    rows->addWidget(Ui.Sending);

    Ui.StatusPanel->addWidget(content, 1);
}

void MainWindowLayout::buildSetupWindow()
{
    Ui.SetupDialog = new SetupWindow(&Form);
    SetupWindow *setup = Ui.SetupDialog;
    wire(Form, setup->OkButton, &QPushButton::clicked, &MainWindow::SetupOkClick);
    wire(Form, setup->CancelButton, &QPushButton::clicked, &MainWindow::CancelButtonClick);
    MainWindow *form = &Form;
    setup->OnClose = [form](QObject *Sender) { form->CommsSetupClose(Sender); };
}

void MainWindowLayout::buildMachineControls()
{
    // After RS232 port: the machines are the ports' next level.
    Ui.MachinesItem = Ui.SetupMenu->addAction(QStringLiteral("Machines..."));
    Ui.MachinesItem->setObjectName(QStringLiteral("Machines1"));
    Ui.MachinesItem->setStatusTip(
        QStringLiteral("The machine tools, each with its port, line and framing"));
    Ui.SetupMenu->insertAction(Ui.CaptureRelayItem, Ui.MachinesItem);
    MainWindow *form = &Form;
    QObject::connect(Ui.MachinesItem, &QAction::triggered, form,
                     [form] { CommandGuard::run([form] { form->MachinesClick(); }); });

    // The machine the transfers go to, beside the buttons that start them.
    Ui.MachineBox = new QComboBox(Ui.KesComm);
    Ui.MachineBox->setObjectName(QStringLiteral("MachineBox"));
    Ui.MachineBox->setToolTip(QStringLiteral("The machine Send and Receive go to"));
    Ui.MachineBox->setFocusPolicy(Qt::NoFocus);
    Ui.MachineBox->setFixedHeight(30);
    Ui.MachineBox->setMinimumContentsLength(14);
    Ui.MachineBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    Ui.KesComm->addSeparator()->setObjectName(QStringLiteral("MachineSeparator"));
    Ui.KesComm->addWidget(Ui.MachineBox);
    QObject::connect(Ui.MachineBox, &QComboBox::activated, form, [form](int index) {
        CommandGuard::run([form, index] { form->MachineBoxChange(index); });
    });

    // The status panel's top row, after the counters.
    Ui.MachineShown = new QLabel(Ui.Received->parentWidget());
    Ui.MachineShown->setObjectName(QStringLiteral("Machine"));
    if (auto *top = Ui.Received->parentWidget()->layout()->itemAt(0)->layout())
        static_cast<QHBoxLayout *>(top)->insertWidget(top->count() - 1, Ui.MachineShown, 1);

    Ui.MachinesDialog = new MachinesWindow(&Form);
}

QAction *MainWindowLayout::addItem(QMenu *menu, const char *name, const QString &caption,
                                   const QString &hint, const QList<QKeySequence> &keys)
{
    QAction *action = addCommand(menu, name, caption, hint, nullptr);
    action->setShortcuts(keys);
    return action;
}

void MainWindowLayout::buildEditorCommands()
{
    // The Edit menu stands where every desktop program has it, after File.
    EditMenuControls &e = Ui.Edit;
    e.EditMenu = new QMenu(QStringLiteral("&Edit"), &Form);
    e.EditMenu->setObjectName(QStringLiteral("EditMenu"));
    Form.menuBar()->insertMenu(Ui.SetupMenu->menuAction(), e.EditMenu);
    QMenu *m = e.EditMenu;
    // The keys every editor uses. None of them is one of the window's own
    // (Ctrl+N, O, S, P, Q, F5 to F8), and the editor control binds none of
    // Ctrl+F, Ctrl+H, Ctrl+G or F3 itself; the ones it does bind (Ctrl+Z,
    // Y, X, C, V, A) do there what the entries do.
    e.UndoItem =
        addItem(m, "EditUndoItem", QStringLiteral("&Undo"), QStringLiteral("Undo the last change"),
                {QKeySequence(Qt::CTRL | Qt::Key_Z)});
    e.RedoItem = addItem(
        m, "EditRedoItem", QStringLiteral("&Redo"), QStringLiteral("Redo the change undone last"),
        {QKeySequence(Qt::CTRL | Qt::Key_Y), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)});
    addSeparator(m, "EditSeparator1");
    e.CutItem = addItem(m, "EditCutItem", QStringLiteral("Cu&t"),
                        QStringLiteral("Move the selection to the clipboard"),
                        {QKeySequence(Qt::CTRL | Qt::Key_X)});
    e.CopyItem = addItem(m, "EditCopyItem", QStringLiteral("&Copy"),
                         QStringLiteral("Copy the selection to the clipboard"),
                         {QKeySequence(Qt::CTRL | Qt::Key_C)});
    e.PasteItem = addItem(m, "EditPasteItem", QStringLiteral("&Paste"),
                          QStringLiteral("Insert the clipboard's text at the caret"),
                          {QKeySequence(Qt::CTRL | Qt::Key_V)});
    e.SelectAllItem =
        addItem(m, "EditSelectAllItem", QStringLiteral("Select &All"),
                QStringLiteral("Select the whole program"), {QKeySequence(Qt::CTRL | Qt::Key_A)});
    addSeparator(m, "EditSeparator2");
    e.FindItem =
        addItem(m, "EditFindItem", QStringLiteral("&Find..."),
                QStringLiteral("Find text in the program"), {QKeySequence(Qt::CTRL | Qt::Key_F)});
    e.FindNextItem =
        addItem(m, "EditFindNextItem", QStringLiteral("Find &Next"),
                QStringLiteral("Find the next place of the text"), {QKeySequence(Qt::Key_F3)});
    e.FindPreviousItem = addItem(m, "EditFindPreviousItem", QStringLiteral("Find Pre&vious"),
                                 QStringLiteral("Find the place of the text before the caret"),
                                 {QKeySequence(Qt::SHIFT | Qt::Key_F3)});
    e.ReplaceItem = addItem(m, "EditReplaceItem", QStringLiteral("R&eplace..."),
                            QStringLiteral("Replace text in the program"),
                            {QKeySequence(Qt::CTRL | Qt::Key_H)});
    e.GoToItem = addItem(m, "EditGoToItem", QStringLiteral("&Go to Line or Block..."),
                         QStringLiteral("Go to a line number or a block (N2040)"),
                         {QKeySequence(Qt::CTRL | Qt::Key_G)});
    addSeparator(m, "EditSeparator3");
    e.RenumberItem = addItem(m, "EditRenumberItem", QStringLiteral("Renumber &Blocks..."),
                             QStringLiteral("Number the blocks anew"));
    e.RemoveNumbersItem =
        addItem(m, "EditRemoveNumbersItem", QStringLiteral("Re&move Block Numbers"),
                QStringLiteral("Remove the N-number of every block"));
    // Window > "Compare...", above Close All.
    e.CompareItem = new QAction(QStringLiteral("Com&pare..."), Ui.WindowMenu);
    e.CompareItem->setObjectName(QStringLiteral("WindowCompareItem"));
    e.CompareItem->setStatusTip(QStringLiteral("Compare two programs line by line"));
    Ui.WindowMenu->insertAction(Ui.CloseAllItem, e.CompareItem);

    // Setup: how the editors show their text.
    Ui.LineNumbersItem = addItem(Ui.SetupMenu, "LineNumbersItem", QStringLiteral("&Line Numbers"),
                                 QStringLiteral("Show line numbers beside the text"));
    Ui.GcodeColoursItem =
        addItem(Ui.SetupMenu, "GcodeColoursItem", QStringLiteral("&G-code Colours"),
                QStringLiteral("Colour the words of part programs"));

    // The status panel's top row: the active program's facts, a send's
    // rate, and the outcome of the last search or edit.
    QLayout *top = Ui.Received->parentWidget()->layout()->itemAt(0)->layout();
    auto *row = qobject_cast<QHBoxLayout *>(top);
    // They share the room left and never widen the window.
    const auto field = [this](const char *name) {
        auto *label = new QLabel(Ui.Received->parentWidget());
        label->setObjectName(QLatin1String(name));
        label->setMinimumWidth(1);
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        return label;
    };
    Ui.ProgramFacts = field("ProgramFacts");
    Ui.SendRate = field("SendRate");
    Ui.EditNote = field("EditNote");
    // Before the stretch that ends the row.
    const int end = row->count() - 1;
    row->insertWidget(end, Ui.EditNote, 3);
    row->insertWidget(end, Ui.SendRate, 2);
    row->insertWidget(end, Ui.ProgramFacts, 4);
}
