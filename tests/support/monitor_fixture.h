#pragma once
// A monitor window test's world: a fresh start-up folder with its own
// settings file, scripted dialogs, the settings module, and a shown
// document area for the monitor windows to live in.
#include "doubles/scripted_dialogs.h"
#include "settings/startup_paths.h"
#include "temp_dir.h"

#include <QMdiArea>
#include <QStringList>
#include <gtest/gtest.h>

#include <memory>

class MonitorWindow;
class QPlainTextEdit;

namespace testsupport
{

class MonitorFixture : public ::testing::Test
{
protected:
    MonitorFixture();
    ~MonitorFixture() override;

    // A monitor window in the area, shown, with its clock pinned to `clock`.
    std::unique_ptr<MonitorWindow> makeMonitor();

    ScopedTempDir dir;
    ScriptedDialogs dialogs;
    std::unique_ptr<StartupPaths> startupPaths;
    std::unique_ptr<QMdiArea> area;
    qint64 clock = 1735135402000; // a fixed moment; tests move it on
};

// The lines the monitor's text box shows, once brought up to date.
QStringList memoLines(MonitorWindow &monitor);
// Rows the text box holds by its own layout: every block laid out, wrapped
// rows counted, an empty last row not counted.
int rowsByLayout(QPlainTextEdit *memo);
// Feeds every byte of `bytes` as a block of its own, as the relay ports
// deliver them.
void feedBytewise(MonitorWindow &monitor, const QByteArray &bytes);

} // namespace testsupport
