// Find and Replace on a 100 MB part program (about 2 million lines) in an
// editor window: Find Next from the top to a match on the last line (the
// whole text searched) as plain text, ignoring case, whole word and as a
// regular expression; Replace All of about 1 million matches and its undo;
// the resident memory after the load, after Replace All and after undo, and
// the peak resident size of the load, of Replace All and of its undo (the
// kernel's high-water mark, reset before each).
// Each figure is the median of --runs runs (default 5).
// Prints "BENCH <figure> <value> <unit>" lines.
//   bench_editor_search [--megabytes N] [--runs N]
#include "editor/editor_search.h"
#include "doubles/scripted_dialogs.h"
#include "editor/editor_window.h"
#include "editor/program_editor.h"
#include "settings/startup_paths.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMdiArea>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace
{

void report(const char *name, double value, const char *unit)
{
    std::printf("BENCH %s %.6g %s\n", name, value, unit);
    std::fflush(stdout);
}

long statusKb(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::string(field).size() + 1));
    return -1;
}

// Starts a new high-water mark of the resident size (Linux 4.0 and later).
void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Every second line moves in G02 (about a million matches in 100 MB), the
// others in G01; the last line is the only "M30".
QByteArray makeProgram(qsizetype bytes)
{
    QByteArray out;
    out.reserve(bytes + 64);
    char line[96];
    for (long n = 1; out.size() < bytes; ++n) {
        const int len =
            std::snprintf(line, sizeof line, "N%ld G0%d X%ld.125 Y-%ld.5 Z-1.25 F1200\r\n", n,
                          n % 2 ? 1 : 2, n % 977, n % 613);
        out.append(line, len);
    }
    out.append("N99999999 M30\r\n");
    return out;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    qsizetype megabytes = 100;
    int runs = 5;
    for (int i = 1; i < argc; ++i) {
        const QByteArray a = argv[i];
        if (a == "--megabytes" && i + 1 < argc)
            megabytes = QByteArray(argv[++i]).toLongLong();
        else if (a == "--runs" && i + 1 < argc)
            runs = std::max(1, QByteArray(argv[++i]).toInt());
    }
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    StartupPaths startupPaths(dir.filePath("kescomm"));
    ScriptedDialogs dialogs;
    const QString name = dir.filePath("surface.fnc");
    {
        const QByteArray program = makeProgram(megabytes * 1000 * 1000);
        QFile f(name);
        if (!f.open(QIODevice::WriteOnly) || f.write(program) != program.size())
            return 1;
    }
    QMdiArea area;
    area.resize(1200, 800);
    area.show();
    auto *win = new EditorWindow;
    win->resize(900, 650);
    area.addSubWindow(win);
    win->show();
    QCoreApplication::processEvents();
    win->LoadFile(name);
    QCoreApplication::processEvents();
    const double loadedMb = statusKb("VmRSS:") / 1024.0;
    report("editor_search_rss_after_load", loadedMb, "MB");
    report("editor_search_peak_rss_load", statusKb("VmHWM:") / 1024.0, "MB");

    const auto findFigure = [&](const char *figure, SearchQuery q) {
        std::vector<double> ms;
        for (int r = 0; r < runs; ++r) {
            win->Editor->setCaret(0);
            QElapsedTimer t;
            t.start();
            const FindOutcome out = EditorSearch::findNext(*win, q);
            QCoreApplication::processEvents(); // the selection shown
            ms.push_back(t.nsecsElapsed() / 1e6);
            if (!out.found)
                return report(figure, -1, "ms");
        }
        report(figure, median(ms), "ms");
    };
    SearchQuery q;
    q.pattern = "M30";
    q.matchCase = true;
    findFigure("editor_find_next_last_line_plain_case_ms", q);
    q.matchCase = false;
    q.pattern = "m30";
    findFigure("editor_find_next_last_line_ignoring_case_ms", q);
    q.wholeWord = true;
    findFigure("editor_find_next_last_line_whole_word_ms", q);
    q.wholeWord = false;
    q.regularExpression = true;
    q.pattern = "M3[0-9]$";
    findFigure("editor_find_next_last_line_regex_ms", q);
    q = {};
    q.pattern = "X";
    win->Editor->setCaret(win->Editor->length() / 2);
    {
        QElapsedTimer t;
        t.start();
        EditorSearch::findNext(*win, q);
        report("editor_find_next_nearby_ms", t.nsecsElapsed() / 1e6, "ms");
    }

    SearchQuery g02;
    g02.pattern = "G02";
    g02.matchCase = true;
    std::vector<double> replaceMs, undoMs, replacedMb, undoneMb, replacePeakMb, undoPeakMb;
    int count = 0;
    for (int r = 0; r < runs; ++r) {
        resetPeak();
        QElapsedTimer t;
        t.start();
        count = EditorSearch::replaceAll(*win, g02, "G03");
        QCoreApplication::processEvents();
        replaceMs.push_back(t.nsecsElapsed() / 1e6);
        replacedMb.push_back(statusKb("VmRSS:") / 1024.0);
        replacePeakMb.push_back(statusKb("VmHWM:") / 1024.0);
        resetPeak();
        t.restart();
        win->Editor->undo();
        QCoreApplication::processEvents();
        undoMs.push_back(t.nsecsElapsed() / 1e6);
        undoneMb.push_back(statusKb("VmRSS:") / 1024.0);
        undoPeakMb.push_back(statusKb("VmHWM:") / 1024.0);
    }
    report("editor_replace_all_matches", count, "matches");
    report("editor_replace_all_ms", median(replaceMs), "ms");
    report("editor_replace_all_undo_ms", median(undoMs), "ms");
    report("editor_search_rss_after_replace_all", median(replacedMb), "MB");
    report("editor_search_rss_after_undo", median(undoneMb), "MB");
    report("editor_search_peak_rss_replace_all", median(replacePeakMb), "MB");
    report("editor_search_peak_rss_undo", median(undoPeakMb), "MB");
    report("editor_search_undo_back_to_saved", win->IsChanged() ? 0 : 1, "bool");
    return 0;
}
