#include "main_window_fixture.h"

#include "support/wait.h"

#include <QCoreApplication>
#include <QDir>

namespace testsupport
{

MainWindowFixture::MainWindowFixture()
{
    Application::SetTitle();
}

MainWindowFixture::~MainWindowFixture()
{
    shutDown();
}

void MainWindowFixture::TearDown()
{
    shutDown();
}

void MainWindowFixture::start()
{
    ASSERT_FALSE(app) << "started twice";
    // The program file is "kescomm", so the settings file is kescomm.ini
    // in the current folder: the temporary one.
    app = std::make_unique<Application>(QStringLiteral("kescomm"));
    app->mainForm()->show();
    QCoreApplication::processEvents();
}

void MainWindowFixture::shutDown()
{
    app.reset();
}

MainWindow *MainWindowFixture::mainForm() const
{
    return app ? app->mainForm() : nullptr;
}

QString MainWindowFixture::settingsFile() const
{
    // The program names it from its (physical) current folder.
    return QDir(dir.path()).canonicalPath() + QStringLiteral("/kescomm.ini");
}

void MainWindowFixture::writeSettings(const QByteArray &bytes) const
{
    writeFile(settingsFile(), bytes);
}

QByteArray MainWindowFixture::settings() const
{
    return readFile(settingsFile());
}

} // namespace testsupport
