#include "shell/main_window_layout.h"

#include "shell/main_window.h"
#include "shell/setup_window.h"
#include "ui/command_guard.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QMdiArea>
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

void MainWindowLayout::build(MainWindow &form)
{
    MainWindowLayout layout(form);
    layout.buildWindow();
    layout.buildMenus();
    layout.buildToolbar();
    layout.buildStatusPanel();
    layout.buildKeys();
    layout.buildSetupWindow();
}

void MainWindowLayout::buildWindow()
{
    Form.setObjectName(QStringLiteral("MainForm"));
    Form.setWindowTitle(QStringLiteral("kescomm"));
    // The designed font; where it is not installed the system's sans serif
    // of the same size stands in.
    Form.setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
    Form.setGeometry(123, 142, 787, 484);

    Form.ClientArea = new QMdiArea(&Form);
    Form.ClientArea->setObjectName(QStringLiteral("ClientArea"));
    Form.ClientArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    Form.ClientArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    Form.setCentralWidget(Form.ClientArea);
}

void MainWindowLayout::buildMenus()
{
    Form.FileMenu = Form.menuBar()->addMenu(QStringLiteral("&File"));
    Form.FileMenu->setObjectName(QStringLiteral("FileMenu"));
    Form.FileNewItem = addCommand(Form.FileMenu, "FileNewItem", QStringLiteral("&New"),
                                  QStringLiteral("Create a new file"), &MainWindow::FileNew);
    Form.FileOpenItem = addCommand(Form.FileMenu, "FileOpenItem", QStringLiteral("&Open..."),
                                   QStringLiteral("Open an existing file"), &MainWindow::FileOpen);
    Form.ReopenMenu = Form.FileMenu->addMenu(QStringLiteral("&Reopen"));
    Form.ReopenMenu->setObjectName(QStringLiteral("Reopen1"));
    Form.ReopenMenu->menuAction()->setObjectName(QStringLiteral("Reopen1Item"));
    Form.FileSaveItem = addCommand(Form.FileMenu, "FileSaveItem", QStringLiteral("&Save"),
                                   QStringLiteral("Save current file"), &MainWindow::FileSave);
    Form.FileSaveAsItem =
        addCommand(Form.FileMenu, "FileSaveAsItem", QStringLiteral("Save &As..."),
                   QStringLiteral("Save current file under a new name"), &MainWindow::FileSaveAs);
    Form.PrintSeparator = addSeparator(Form.FileMenu, "N1");
    Form.FilePrintItem = addCommand(Form.FileMenu, "FilePrintItem", QStringLiteral("&Print"),
                                    QStringLiteral("Print current file"), &MainWindow::FilePrint);
    Form.FilePrintSetupItem =
        addCommand(Form.FileMenu, "FilePrintSetupItem", QStringLiteral("P&rint Setup..."),
                   QStringLiteral("Change printer setup"), &MainWindow::FilePrintSetup);
    Form.ExitSeparator = addSeparator(Form.FileMenu, "N4");
    Form.FileExitItem = addCommand(Form.FileMenu, "FileExitItem", QStringLiteral("E&xit"),
                                   QStringLiteral("Exit this application"), &MainWindow::FileExit);

    Form.SetupMenu = Form.menuBar()->addMenu(QStringLiteral("&Setup"));
    Form.SetupMenu->setObjectName(QStringLiteral("Setup1"));
    Form.FontSizeMenu = Form.SetupMenu->addMenu(QStringLiteral("&Font Size"));
    Form.FontSizeMenu->setObjectName(QStringLiteral("FontSize1"));
    Form.FontSizeMenu->menuAction()->setObjectName(QStringLiteral("FontSize1Item"));
    QAction **sizeItems[] = {&Form.FontSize8, &Form.FontSize10, &Form.FontSize12, &Form.FontSize16};
    const char *sizeNames[] = {"N81", "N101", "N121", "N161"};
    for (int i = 0; i < 4; ++i) {
        // Check marks, not radio marks: no action group, and each entry is
        // checked or unchecked by FontSizeClick alone.
        QAction *item = Form.FontSizeMenu->addAction(QString::number(FontChoices[i].points));
        item->setObjectName(QLatin1String(sizeNames[i]));
        item->setCheckable(true);
        item->setData(FontChoices[i].tag);
        wire(Form, item, &QAction::triggered, &MainWindow::FontSizeClick);
        *sizeItems[i] = item;
    }
    Form.PortSetupItem =
        addCommand(Form.SetupMenu, "RS232port1", QStringLiteral("&RS232 port"), QString(), nullptr);
    wire(Form, Form.PortSetupItem, &QAction::triggered, &MainWindow::ConfigureButtClick);
    Form.CaptureRelayItem =
        addCommand(Form.SetupMenu, "CaptureRelay1", QStringLiteral("Capture relay..."),
                   QStringLiteral("Record both relay ports' bytes and line events"),
                   &MainWindow::CaptureRelayClick);
    Form.CaptureRelayItem->setCheckable(true);

    Form.WindowMenu = Form.menuBar()->addMenu(QStringLiteral("&Window"));
    Form.WindowMenu->setObjectName(QStringLiteral("WindowMenu"));
    Form.WindowTileItem = addCommand(Form.WindowMenu, "WindowTileItem", QStringLiteral("&Tile"),
                                     QStringLiteral("Tile all windows"), &MainWindow::WindowTile);
    Form.WindowCascadeItem =
        addCommand(Form.WindowMenu, "WindowCascadeItem", QStringLiteral("&Cascade"),
                   QStringLiteral("Cascade all windows"), &MainWindow::WindowCascade);
    Form.WindowArrangeItem =
        addCommand(Form.WindowMenu, "WindowArrangeItem", QStringLiteral("&Arrange All"),
                   QStringLiteral("Arrange minimized windows"), &MainWindow::WindowArrange);
    Form.CloseAllItem = addCommand(Form.WindowMenu, "CloseAll2", QStringLiteral("&Close All"),
                                   QString(), &MainWindow::CloseAllClick);

    Form.HelpMenu = Form.menuBar()->addMenu(QStringLiteral("&Help"));
    Form.HelpMenu->setObjectName(QStringLiteral("HelpMenu"));
    Form.HelpContentsItem =
        addCommand(Form.HelpMenu, "HelpContentsItem", QStringLiteral("&Contents"),
                   QStringLiteral("Display the help contents screen"), &MainWindow::HelpContents);
    Form.HelpSearchItem =
        addCommand(Form.HelpMenu, "HelpSearchItem", QStringLiteral("&Search for Help On..."),
                   QStringLiteral("Search help file for a topic"), &MainWindow::HelpSearch);
    Form.HelpHowToUseItem =
        addCommand(Form.HelpMenu, "HelpHowToUseItem", QStringLiteral("&How to Use Help"),
                   QStringLiteral("Help on using the help system"), &MainWindow::HelpHowToUse);
    Form.AboutSeparator = addSeparator(Form.HelpMenu, "N3");
    Form.HelpAboutItem =
        addCommand(Form.HelpMenu, "HelpAboutItem", QStringLiteral("&About..."),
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
    Form.KesComm = new QToolBar(QStringLiteral("KesComm RS232 functions"), &Form);
    Form.KesComm->setObjectName(QStringLiteral("KesComm"));
    Form.KesComm->setAllowedAreas(Qt::TopToolBarArea | Qt::BottomToolBarArea);
    Form.KesComm->setMovable(true);
    Form.KesComm->setFloatable(true);
    Form.KesComm->setToolButtonStyle(Qt::ToolButtonTextOnly);
    Form.addToolBar(Qt::TopToolBarArea, Form.KesComm);

    struct Button {
        QPushButton **field;
        const char *name;
        const char *caption;
        const char *tooltip;
        void (MainWindow::*handler)(QObject *);
    } buttons[] = {
        {&Form.SendButt, "SendButt", "Send --->", "Send data from current editor",
         &MainWindow::SendButtClick},
        {&Form.SendOne, "SendOne", "Line by line --->", "Send one line of data at a time",
         &MainWindow::SendButtClick},
        {&Form.ReceiveButt, "ReceiveButt", "Receive <---",
         "Receive data into current Receive editor", &MainWindow::ReceiveButtClick},
        {&Form.StopButt, "StopButt", "Stop", "Stop sending or receiveing data",
         &MainWindow::StopButtClick},
        {&Form.ConfigureButt, "ConfigureButt", "RS Configure", "Configure RS232 parameters",
         &MainWindow::ConfigureButtClick},
    };
    for (const Button &b : buttons) {
        // Raised push buttons, 80 by 30; a caption that does not fit the
        // stand-in font at 80 pixels widens its button rather than being cut.
        auto *button = new QPushButton(QString::fromLatin1(b.caption), Form.KesComm);
        button->setObjectName(QLatin1String(b.name));
        button->setToolTip(QString::fromLatin1(b.tooltip));
        button->setFocusPolicy(Qt::NoFocus);
        button->setFixedHeight(30);
        button->setFixedWidth(
            std::max(80, button->fontMetrics().horizontalAdvance(button->text()) + 12));
        Form.KesComm->addWidget(button);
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
        {Form.FileNewItem, QKeySequence(Qt::CTRL | Qt::Key_N)},
        {Form.FileOpenItem, QKeySequence(Qt::CTRL | Qt::Key_O)},
        {Form.FileSaveItem, QKeySequence(Qt::CTRL | Qt::Key_S)},
        {Form.FileSaveAsItem, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)},
        {Form.FilePrintItem, QKeySequence(Qt::CTRL | Qt::Key_P)},
        {Form.FileExitItem, QKeySequence(Qt::CTRL | Qt::Key_Q)},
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
        {&Form.SendKey, "SendKey", Form.SendButt, Qt::Key_F5},
        {&Form.SendOneKey, "SendOneKey", Form.SendOne, Qt::Key_F6},
        {&Form.ReceiveKey, "ReceiveKey", Form.ReceiveButt, Qt::Key_F7},
        {&Form.StopKey, "StopKey", Form.StopButt, Qt::Key_F8},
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
    Form.StatusPanel = new QStatusBar(&Form);
    Form.StatusPanel->setObjectName(QStringLiteral("StatusPanel"));
    Form.StatusPanel->setSizeGripEnabled(false);
    Form.StatusPanel->setFixedHeight(47);
    Form.setStatusBar(Form.StatusPanel);

    auto *content = new QWidget(Form.StatusPanel);
    auto *rows = new QVBoxLayout(content);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(2);
    auto *top = new QHBoxLayout;
    top->setContentsMargins(4, 0, 0, 0);
    top->setSpacing(6);
    Form.SendingLabel = caption(content, "Label1", QStringLiteral("Sending:"));
    Form.Sent = counterPanel(content, "Sent");
    Form.OfLabel = caption(content, "Label2", QStringLiteral("of"));
    Form.SentOf = counterPanel(content, "SentOf");
    Form.ReceivingLabel = caption(content, "Label3", QStringLiteral("Receiving:"));
    Form.Received = counterPanel(content, "Received");
    for (QWidget *w :
         {static_cast<QWidget *>(Form.SendingLabel), static_cast<QWidget *>(Form.Sent),
          static_cast<QWidget *>(Form.OfLabel), static_cast<QWidget *>(Form.SentOf),
          static_cast<QWidget *>(Form.ReceivingLabel), static_cast<QWidget *>(Form.Received)})
        top->addWidget(w);
    top->addStretch(1);
    rows->addLayout(top);

    Form.Sending = new QLabel(content);
    Form.Sending->setObjectName(QStringLiteral("Sending"));
    Form.Sending->setFixedHeight(21);
    Form.Sending->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    Form.Sending->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    QFont font = Form.Sending->font();
    font.setPointSize(8);
    Form.Sending->setFont(font);
    // A long line must not widen the window.
    Form.Sending->setMinimumWidth(1);
    Form.Sending->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    rows->addWidget(Form.Sending);

    Form.StatusPanel->addWidget(content, 1);
}

void MainWindowLayout::buildSetupWindow()
{
    Form.SetupDialog = new SetupWindow(&Form);
    SetupWindow *setup = Form.SetupDialog;
    wire(Form, setup->OkButton, &QPushButton::clicked, &MainWindow::SetupOkClick);
    wire(Form, setup->CancelButton, &QPushButton::clicked, &MainWindow::CancelButtonClick);
    MainWindow *form = &Form;
    setup->OnClose = [form](QObject *Sender) { form->CommsSetupClose(Sender); };
}
