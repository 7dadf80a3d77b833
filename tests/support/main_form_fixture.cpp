#include "main_form_fixture.h"

#include "support/wait.h"

#include <QCoreApplication>
#include <QDir>

namespace testsupport
{

MainFormFixture::MainFormFixture()
{
    Application::SetTitle();
}

MainFormFixture::~MainFormFixture()
{
    shutDown();
}

void MainFormFixture::TearDown()
{
    shutDown();
}

void MainFormFixture::start()
{
    ASSERT_FALSE(app) << "started twice";
    // The program file is "kescomm", so the settings file is kescomm.ini
    // in the current folder: the temporary one.
    app = std::make_unique<Application>(QStringLiteral("kescomm"));
    app->mainForm()->show();
    QCoreApplication::processEvents();
}

void MainFormFixture::shutDown()
{
    app.reset();
}

TMainForm *MainFormFixture::mainForm() const
{
    return app ? app->mainForm() : nullptr;
}

QString MainFormFixture::settingsFile() const
{
    // The program names it from its (physical) current folder.
    return QDir(dir.path()).canonicalPath() + QStringLiteral("/kescomm.ini");
}

void MainFormFixture::writeSettings(const QByteArray &bytes) const
{
    writeFile(settingsFile(), bytes);
}

QByteArray MainFormFixture::settings() const
{
    return readFile(settingsFile());
}

} // namespace testsupport
