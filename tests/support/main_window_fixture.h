#pragma once
// The program as a test sees it: in a fresh temporary folder (its own
// settings file) with scripted dialogs installed, the application objects
// are created as the program creates them, the main window is shown, and
// at the end everything is torn down in the program's order. A test may
// write the settings file before start().
//
//   TEST_F(MainWindowFixture, Something) {
//       writeSettings("[DEFAULT]\nFONT SIZE=12\n");
//       start();
//       mainForm()->... ;
//       shutDown();            // optional: TearDown does it otherwise
//       EXPECT_EQ(settings(), ...);
//   }
#include "doubles/scripted_dialogs.h"
#include "shell/application.h"
#include "shell/main_window.h"
#include "support/temp_dir.h"

#include <QByteArray>
#include <QString>
#include <gtest/gtest.h>

#include <memory>

namespace testsupport
{

class MainWindowFixture : public ::testing::Test
{
protected:
    MainWindowFixture();
    ~MainWindowFixture() override;
    void TearDown() override;

    // Creates CurrentPaths and the main window (FormCreate) and shows it
    // (FormShow), as the program's start does.
    void start();
    // Ends the program as the user does: closes the main window, then the
    // application object destroys editor windows newest first, the main
    // window (FormDestroy) and CurrentPaths. Safe to repeat.
    void shutDown();

    MainWindow *mainForm() const;
    Application *application() const { return app.get(); }

    // The settings file of this test: kescomm.ini in the temporary folder.
    QString settingsFile() const;
    void writeSettings(const QByteArray &bytes) const;
    QByteArray settings() const;

    // Finds a named object of the main window (a control, menu entry...).
    template <typename T> T *find(const QString &name) const
    {
        return mainForm()->findChild<T *>(name);
    }

    ScopedTempDir dir;
    ScriptedDialogs dialogs;

private:
    std::unique_ptr<Application> app;
};

} // namespace testsupport
