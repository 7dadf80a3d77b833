// The program's shut-down with a 3 MB settings file, the size a shop's file
// reaches after years of window places or a long recent-files list:
//   settings_close_3mb_places   the file holds 60,000 window sections
//   settings_close_3mb_history  the file holds a 40,000-entry "FILE HISTORY"
// each the time from the main window's close to the end of the application
// object (every window saved, FormDestroy, the one write of the file), the
// median of three runs, and as a reference one plain rewrite of the same
// file (settings_rewrite_3mb_reference: one key written outside a batch,
// which reads, parses and atomically replaces the whole file once).
// settings_close_*_kept is the share of the file's sections or history
// entries found again after the close (1 = nothing lost).
// Prints "BENCH <figure> <value> <unit>" lines.
#include "doubles/scripted_dialogs.h"
#include "os/ini_file.h"
#include "settings/startup_paths.h"
#include "shell/application.h"
#include "shell/main_window.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace
{

void report(const char *name, double value, const char *unit)
{
    std::printf("BENCH %s %.6g %s\n", name, value, unit);
    std::fflush(stdout);
}

QByteArray placesFile()
{
    QByteArray out = "[DEFAULT]\nFILEDIRECTORY=/jobs/mill/\nFONT SIZE=10\n";
    for (int i = 0; out.size() < 3 * 1024 * 1024; ++i)
        out += "[InputWin_" + QByteArray::number(i + 1) + "]\nTop=" + QByteArray::number(i % 500) +
               "\nLeft=" + QByteArray::number(i % 700) + "\nWidth=420\nHeight=300\n";
    return out;
}

QByteArray historyFile()
{
    QByteArray out = "[DEFAULT]\nFILEDIRECTORY=/jobs/mill/\nFONT SIZE=10\n[FILE HISTORY]\n";
    for (int i = 0; out.size() < 3 * 1024 * 1024; ++i)
        out += "/home/operator/jobs/customer/part-" + QByteArray::number(i) +
               ".fnc=" + QByteArray::number(i + 1) + "\n";
    return out;
}

void writeFile(const QString &name, const QByteArray &bytes)
{
    QFile file(name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        std::fprintf(stderr, "bench_settings: cannot write %s\n", qPrintable(name));
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Close {
    double seconds = 0;
    double kept = 0;
};

Close closeWith(const QString &ini, const QByteArray &bytes, bool history)
{
    writeFile(ini, bytes);
    const IniFile before(ini);
    const int wanted = history ? int(before.readSection("FILE HISTORY").size())
                               : int(before.readSections().size());

    Close out;
    {
        auto program = std::make_unique<Application>(QStringLiteral("kescomm"));
        program->mainForm()->show();
        QCoreApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        program->mainForm()->close();
        program.reset();
        out.seconds = timer.nsecsElapsed() / 1e9;
    }
    const IniFile after(ini);
    const QStringList found = history ? after.readSection("FILE HISTORY") : after.readSections();
    int matched = 0;
    for (const QString &name : found)
        matched += history ? 1 : name.startsWith("InputWin_") ? 1 : 0;
    out.kept = history ? double(matched) / wanted : double(matched) / (wanted - 1);
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    Application::SetTitle();
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    ScriptedDialogs dialogs; // no box may stop the run
    const QString ini = QDir(dir.path()).canonicalPath() + QStringLiteral("/kescomm.ini");

    struct Case {
        const char *name;
        const char *keptName;
        QByteArray bytes;
        bool history;
    } cases[] = {
        {"settings_close_3mb_places", "settings_close_3mb_places_kept", placesFile(), false},
        {"settings_close_3mb_history", "settings_close_3mb_history_kept", historyFile(), true},
    };
    for (const Case &c : cases) {
        std::vector<double> times;
        double kept = 1;
        for (int run = 0; run < 3; ++run) {
            const Close r = closeWith(ini, c.bytes, c.history);
            times.push_back(r.seconds);
            kept = std::min(kept, r.kept);
        }
        report(c.name, median(times) * 1000, "ms");
        report(c.keptName, kept, "share");
    }

    std::vector<double> rewrites;
    for (int run = 0; run < 3; ++run) {
        writeFile(ini, placesFile());
        QElapsedTimer timer;
        timer.start();
        IniFile(ini).writeString("DEFAULT", "FONT SIZE", "12");
        rewrites.push_back(timer.nsecsElapsed() / 1e9);
    }
    report("settings_rewrite_3mb_reference", median(rewrites) * 1000, "ms");
    if (!dialogs.shown.empty())
        std::fprintf(stderr, "bench_settings: %zu boxes shown\n", dialogs.shown.size());
    return 0;
}
