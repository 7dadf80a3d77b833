// Test helper: runs the program in the current folder, changes what a user
// changes in a session (font size, line speed, window places, new editor
// windows), then closes the main window as the user does, so the whole
// shut-down writes its settings. Prints "closing" the moment it closes the
// main window; a test kills it somewhere after that.
//
//   kescomm_shutdown VARIANT         VARIANT 0, 1, ...: which changes to make
//   kescomm_shutdown VARIANT setup   instead of closing the main window,
//                                    closes the port setup window (which
//                                    saves the port settings) and then ends
//                                    at once, without a shut-down
#include "doubles/scripted_dialogs.h"
#include "shell/application.h"
#include "shell/main_window.h"
#include "shell/setup_window.h"
#include "support/named.h"
#include "widgets/drop_down_list.h"
#include "widgets/radio_group.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>

using testsupport::named;

int main(int argc, char **argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication qapp(argc, argv);
    const int variant = argc > 1 ? std::atoi(argv[1]) : 0;
    const bool setupOnly = argc > 2 && std::strcmp(argv[2], "setup") == 0;
    ScriptedDialogs dialogs; // no user: a box must not wait for one
    Application::SetTitle();
    Application program(QDir::currentPath() + QStringLiteral("/kescomm"));
    MainWindow *form = program.mainForm();

    QTimer::singleShot(0, form, [form, variant, setupOnly] {
        if (setupOnly) {
            named<QPushButton>(form, "ConfigureButt")->click();
            named<SetupWindow>(form, "CommsSetup")->BaudRate->setItemIndex(3 + variant % 7);
            named<SetupWindow>(form, "CommsSetup")->Parity->setItemIndex(variant % 5);
            named<SetupWindow>(form, "CommsSetup")->StopBits->setItemIndex(variant % 3);
            named<SetupWindow>(form, "CommsSetup")->HandShaking->setChecked(variant % 2);
            std::printf("closing\n");
            std::fflush(stdout);
            named<SetupWindow>(form, "CommsSetup")->close();
            std::_Exit(0);
        }
        (variant % 2 ? named<QAction>(form, "N121") : named<QAction>(form, "N101"))->trigger();
        named<SetupWindow>(form, "CommsSetup")->BaudRate->setItemIndex(3 + variant % 7);
        form->setGeometry(40 + 10 * variant, 30 + 5 * variant, 700 + variant, 500 + variant);
        for (int i = 0; i <= variant % 3; ++i)
            named<QAction>(form, "FileNewItem")->trigger();
        std::printf("closing\n");
        std::fflush(stdout);
        form->close();
    });
    const int rc = program.Run();
    return rc;
}
