#pragma once
// The main window as designed: its client area, menus, toolbar, status
// panel, keys and setup window, built into the window's private
// MainWindowControls, each entry and button wired to the handler of the
// design that it runs (inside CommandGuard, as every handler runs).
#include <QKeySequence>
#include <QList>
#include <QString>

class QAction;
class QMenu;
class QObject;
class MainWindow;
struct MainWindowControls;

class MainWindowLayout
{
public:
    // Builds the whole tree into `form` once, while the window is
    // constructed, and keeps each control in `ui`.
    static void build(MainWindow &form, MainWindowControls &ui);

    // The Font Size entries' tags and the sizes they choose.
    struct FontChoice {
        int tag;
        int points;
    };
    static constexpr FontChoice FontChoices[] = {{1, 8}, {2, 10}, {3, 12}, {4, 16}};

private:
    MainWindowLayout(MainWindow &form, MainWindowControls &ui) : Form(form), Ui(ui) {}
    void buildWindow();
    void buildMenus();
    void buildToolbar();
    void buildStatusPanel();
    void buildKeys();
    void buildSetupWindow();
    void buildMachineControls();
    void buildEditorCommands();
    QAction *addCommand(QMenu *menu, const char *name, const QString &caption, const QString &hint,
                        void (MainWindow::*handler)());
    QAction *addSeparator(QMenu *menu, const char *name);
    // An entry whose handler is not the window's: its part connects it.
    QAction *addItem(QMenu *menu, const char *name, const QString &caption, const QString &hint,
                     const QList<QKeySequence> &keys = {});

    MainWindow &Form;
    MainWindowControls &Ui;
};
