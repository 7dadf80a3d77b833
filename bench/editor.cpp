// Editor window figures on a 100 MB part program (about 2 million lines),
// measured in one run against QPlainTextEdit on the same text:
//   opening: time to the first painted page, and the longest event-loop
//     stall afterwards while a user jumps to the end, pages and types;
//   peak memory of the process for that file, as a multiple of its size;
//   saving it; NextLine over the whole text (lines per second, 10 MB and
//   100 MB, to show it is linear);
//   AddReceivedText and NumberOfChars per character at 10 KB and 10 MB;
//   the G-code colours: opening with them off, paging through the whole
//   program with them on (each page painted), renumbering, removing the
//   numbers, comparing and the program facts of the 100 MB text.
// Prints "BENCH <figure> <value> <unit>" lines.
//   bench_editor [--megabytes N] [--no-reference]
#include "doubles/scripted_dialogs.h"
#include "editor/editor_window.h"
#include "editor/program_editor.h"
#include "settings/startup_paths.h"
#include "text/block_numbers.h"
#include "text/program_compare.h"
#include "text/program_facts.h"
#include "text/program_text.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMdiArea>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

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

void resetPeakMemory()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// A G-code surface program of about `bytes` bytes with CR LF line ends.
QByteArray makeProgram(qsizetype bytes)
{
    QByteArray out;
    out.reserve(bytes + 64);
    quint32 seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    char line[96];
    for (long n = 1; out.size() < bytes; ++n) {
        const int len =
            std::snprintf(line, sizeof line, "N%ld G01 X%.3f Y%.3f Z%.3f F1200\r\n", n,
                          (next() % 1000000) / 1000.0 - 500, (next() % 1000000) / 1000.0 - 500,
                          (next() % 50000) / -1000.0);
        out.append(line, len);
    }
    return out;
}

// Longest gap between two turns of the event loop while `steps` run one
// after another as posted work, each in its own turn.
double longestStallMs(const std::vector<std::function<void()>> &steps, int settleMs)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.elapsed();
    qint64 worst = 0;
    QTimer tick;
    tick.setInterval(0);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        worst = std::max(worst, now - last);
        last = now;
    });
    tick.start();
    size_t next = 0;
    QTimer stepper;
    stepper.setInterval(20);
    QObject::connect(&stepper, &QTimer::timeout, [&] {
        if (next < steps.size())
            steps[next++]();
    });
    stepper.start();
    const qint64 end = qint64(steps.size()) * 20 + settleMs;
    while (clock.elapsed() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return double(worst);
}

void postKey(QWidget *to, int key, Qt::KeyboardModifiers mods, const QString &text = {})
{
    QCoreApplication::postEvent(to, new QKeyEvent(QEvent::KeyPress, key, mods, text));
    QCoreApplication::postEvent(to, new QKeyEvent(QEvent::KeyRelease, key, mods, text));
}

// Processes events until `widget` has painted once; the time that took.
double msUntilPainted(QWidget *widget, QElapsedTimer &since)
{
    struct Watch : QObject {
        bool painted = false;
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::Paint)
                painted = true;
            return false;
        }
    } watch;
    widget->installEventFilter(&watch);
    widget->update();
    while (!watch.painted && since.elapsed() < 600000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::processEvents();
    widget->removeEventFilter(&watch);
    return double(since.nsecsElapsed()) / 1e6;
}

double nextLineRate(EditorWindow &win, long &lines)
{
    QByteArray line;
    win.ResetSendPosition();
    lines = 0;
    QElapsedTimer t;
    t.start();
    bool more = true;
    while (more) {
        more = win.NextLine(line);
        ++lines;
    }
    return lines / (t.nsecsElapsed() / 1e9);
}

// Cost per received character of AddReceivedText followed by NumberOfChars,
// as a receive does for every block, on a text of `size` bytes.
double receiveNsPerChar(QMdiArea &area, qsizetype size)
{
    auto *win = new EditorWindow;
    area.addSubWindow(win);
    win->show();
    win->SetText(makeProgram(size));
    const QByteArray block = "N10 G01 X12.500 Y-3.250\r";
    const int rounds = 20000;
    long sink = 0;
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < rounds; ++i) {
        win->AddReceivedText(block);
        sink += win->NumberOfChars();
    }
    const double ns = double(t.nsecsElapsed()) / (double(rounds) * block.size());
    delete win;
    return sink > 0 ? ns : -1;
}

// What a user does right after opening: jump to the end, move, page, type,
// jump back, drag the scroll bar; each step is posted as real input.
std::vector<std::function<void()>> userSteps(EditorWindow *win)
{
    QWidget *ed = win->Editor;
    return {
        [=] { postKey(ed, Qt::Key_End, Qt::ControlModifier); },
        [=] { postKey(ed, Qt::Key_Up, Qt::NoModifier); },
        [=] { postKey(ed, Qt::Key_PageUp, Qt::NoModifier); },
        [=] { postKey(ed, Qt::Key_PageUp, Qt::NoModifier); },
        [=] { postKey(ed, Qt::Key_X, Qt::NoModifier, "X"); },
        [=] { postKey(ed, Qt::Key_Return, Qt::NoModifier, "\r"); },
        [=] { postKey(ed, Qt::Key_PageDown, Qt::NoModifier); },
        [=] { postKey(ed, Qt::Key_Home, Qt::ControlModifier); },
        [=] { postKey(ed, Qt::Key_PageDown, Qt::NoModifier); },
        [=] {
            QScrollBar *bar = win->Editor->verticalScrollBar();
            bar->setValue(bar->maximum() / 2);
        },
    };
}

double medianOf(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Jumps through the whole text in `steps` even steps of the scroll bar,
// painting each page at once, as dragging the bar through the program
// does; the median and worst time of a page, and the most bytes styled
// for one.
void pageThrough(EditorWindow *win, int steps, double &medianMs, double &worstMs,
                 qsizetype &mostStyled)
{
    QScrollBar *bar = win->Editor->verticalScrollBar();
    std::vector<double> times;
    mostStyled = 0;
    for (int i = 0; i < steps; ++i) {
        QElapsedTimer t;
        t.start();
        bar->setValue(int(qint64(bar->maximum()) * i / (steps - 1)));
        win->Editor->viewport()->repaint();
        times.push_back(t.nsecsElapsed() / 1e6);
        mostStyled = std::max(mostStyled, win->Editor->lastStyledBytes());
        QCoreApplication::processEvents();
    }
    medianMs = medianOf(times);
    worstMs = *std::max_element(times.begin(), times.end());
}

template <typename Work> double msOf(Work work)
{
    QElapsedTimer t;
    t.start();
    work();
    return t.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    qsizetype megabytes = 100;
    bool reference = true;
    for (int i = 1; i < argc; ++i) {
        const QByteArray a = argv[i];
        if (a == "--megabytes" && i + 1 < argc)
            megabytes = QByteArray(argv[++i]).toLongLong();
        else if (a == "--no-reference")
            reference = false;
    }

    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    StartupPaths startupPaths(dir.filePath("kescomm"));
    ScriptedDialogs dialogs; // no box may stop the run

    const QString programName = dir.filePath("surface.fnc");
    {
        const QByteArray program = makeProgram(megabytes * 1000 * 1000);
        QFile f(programName);
        if (!f.open(QIODevice::WriteOnly) || f.write(program) != program.size())
            return 1;
    }
    const double fileMb = QFileInfo(programName).size() / 1e6;

    QMdiArea area;
    area.resize(1200, 800);
    area.show();
    QCoreApplication::processEvents();
    const double baseMb = statusKb("VmRSS:") / 1024.0;
    resetPeakMemory();

    // --- Opening ------------------------------------------------------------
    auto *win = new EditorWindow;
    win->resize(900, 650);
    area.addSubWindow(win);
    win->show();
    QCoreApplication::processEvents();
    QElapsedTimer open;
    open.start();
    win->LoadFile(programName);
    const double loadMs = open.nsecsElapsed() / 1e6;
    const double firstPageMs = msUntilPainted(win->Editor->viewport(), open);
    report("editor_open_load", loadMs, "ms");
    report("editor_open_first_page", firstPageMs, "ms");

    const double stall = longestStallMs(userSteps(win), 500);
    report("editor_open_longest_stall", stall, "ms");
    const double peakMb = statusKb("VmHWM:") / 1024.0;
    report("editor_open_peak_rss", peakMb, "MB");
    report("editor_open_peak_rss_per_file_size", peakMb / fileMb, "x");
    report("editor_open_added_rss_per_file_size", (peakMb - baseMb) / fileMb, "x");

    // --- Paging through with colours on -------------------------------------------
    {
        double medianMs = 0;
        double worstMs = 0;
        qsizetype styled = 0;
        pageThrough(win, 400, medianMs, worstMs, styled);
        report("editor_colours_page_median", medianMs, "ms");
        report("editor_colours_page_worst", worstMs, "ms");
        report("editor_colours_most_styled_per_page", double(styled), "bytes");
    }

    // --- Renumbering, compare, facts on the editor's text --------------------------
    {
        const QByteArrayView text(win->Editor->textPointer(), win->Editor->length());
        QByteArray renumbered;
        report("text_renumber_numbered_blocks", msOf([&] {
                   renumbered = renumberBlocks(text, {10, 10, 0, false});
               }),
               "ms");
        QByteArray every;
        report("text_renumber_every_block", msOf([&] {
                   every = renumberBlocks(text, {1, 1, 8, true});
               }),
               "ms");
        QByteArray removed;
        report("text_remove_block_numbers", msOf([&] { removed = removeBlockNumbers(text); }),
               "ms");
        QFile f(programName);
        f.open(QIODevice::ReadOnly);
        const QByteArray file = f.readAll();
        // The file (CR LF) against the same program in the editor's form
        // (CR): the opened window's text has been typed into by now.
        const QByteArray asEditor = fileTextToEditorText(file);
        bool same = false;
        report("text_compare_equal_file_vs_editor",
               msOf([&] { same = programsEqual(file, asEditor, {}); }), "ms");
        report("text_compare_equal_result", same ? 1 : 0, "bool");
        report("text_compare_renumbered_ignoring_numbers",
               msOf([&] { same = programsEqual(every, text, {true}); }), "ms");
        report("text_compare_renumbered_result", same ? 1 : 0, "bool");
        // Ten lines changed here and there: the Compare window's case.
        QByteArray changed = file;
        for (int i = 1; i <= 10; ++i) {
            const qsizetype at = changed.indexOf('X', changed.size() / 11 * i);
            changed[at] = 'Y';
        }
        std::size_t found = 0;
        report("text_diff_ten_changes", msOf([&] {
                   const ComparedLines a(file, {});
                   const ComparedLines b(changed, {});
                   found = diffLines(a, b).size();
               }),
               "ms");
        report("text_diff_ten_changes_found", double(found), "differences");
        ProgramFacts facts;
        report("text_program_facts", msOf([&] { facts = programFacts(text); }), "ms");
        report("text_program_facts_lines", double(facts.lines), "lines");
    }

    // --- Saving ----------------------------------------------------------------
    QElapsedTimer save;
    save.start();
    win->SaveFile(dir.filePath("saved.fnc"));
    report("editor_save", save.nsecsElapsed() / 1e6, "ms");

    // --- NextLine ----------------------------------------------------------------
    long lines = 0;
    const double rateBig = nextLineRate(*win, lines);
    report("editor_nextline_rate_full", rateBig, "lines/s");
    report("editor_nextline_lines_full", double(lines), "lines");
    delete win;

    // --- Opening with the colours off --------------------------------------------
    {
        QCoreApplication::processEvents();
        resetPeakMemory();
        const double before = statusKb("VmRSS:") / 1024.0;
        auto *plain = new EditorWindow;
        plain->resize(900, 650);
        plain->Editor->setGcodeColours(false);
        area.addSubWindow(plain);
        plain->show();
        QCoreApplication::processEvents();
        QElapsedTimer t;
        t.start();
        plain->LoadFile(programName);
        const double ms = msUntilPainted(plain->Editor->viewport(), t);
        report("editor_open_first_page_colours_off", ms, "ms");
        report("editor_open_first_page_colours_on_per_off", firstPageMs / ms, "x");
        report("editor_open_colours_off_added_rss_per_file_size",
               (statusKb("VmHWM:") / 1024.0 - before) / fileMb, "x");
        delete plain;
    }
    {
        auto *small = new EditorWindow;
        area.addSubWindow(small);
        small->show();
        small->SetText(makeProgram(10 * 1000 * 1000));
        const double rateSmall = nextLineRate(*small, lines);
        report("editor_nextline_rate_10mb", rateSmall, "lines/s");
        report("editor_nextline_rate_full_per_10mb", rateBig / rateSmall, "x");
        delete small;
    }

    // --- Receiving ---------------------------------------------------------------
    const double nsSmall = receiveNsPerChar(area, 10 * 1000);
    const double nsBig = receiveNsPerChar(area, 10 * 1000 * 1000);
    report("editor_receive_cost_10kb", nsSmall, "ns/char");
    report("editor_receive_cost_10mb", nsBig, "ns/char");
    report("editor_receive_cost_10mb_per_10kb", nsBig / nsSmall, "x");

    // --- The biggest program that is still wrapped --------------------------
    {
        QByteArray program;
        for (int n = 1; n < ProgramEditor::wrapLineLimit(); ++n) // + the empty last line
            program += "N" + QByteArray::number(n) + " G01 X12.345 Y-67.890 Z-1.250 F1200\r\n";
        const QString name = dir.filePath("limit.fnc");
        QFile f(name);
        if (f.open(QIODevice::WriteOnly))
            f.write(program);
        f.close();
        auto *limit = new EditorWindow;
        limit->resize(900, 650);
        area.addSubWindow(limit);
        limit->show();
        QCoreApplication::processEvents();
        limit->LoadFile(name);
        report("editor_wrapped_limit_lines", limit->Editor->lineCount(), "lines");
        report("editor_wrapped_limit_active", limit->Editor->wordWrapActive() ? 1 : 0, "bool");
        report("editor_wrapped_limit_longest_stall", longestStallMs(userSteps(limit), 500), "ms");
        delete limit;
    }

    // --- The same program in a plain QPlainTextEdit ---------------------------
    if (reference) {
        QCoreApplication::processEvents();
        resetPeakMemory();
        const double before = statusKb("VmRSS:") / 1024.0;
        QElapsedTimer ref;
        ref.start();
        QFile f(programName);
        f.open(QIODevice::ReadOnly);
        auto *plain = new QPlainTextEdit;
        area.addSubWindow(plain)->resize(900, 650);
        plain->show();
        plain->setPlainText(QString::fromLatin1(f.readAll()));
        const double refMs = msUntilPainted(plain->viewport(), ref);
        report("plaintextedit_open_first_page", refMs, "ms");
        report("editor_open_first_page_speedup_vs_plaintextedit", refMs / firstPageMs, "x");
        report("plaintextedit_open_added_rss", statusKb("VmHWM:") / 1024.0 - before, "MB");
    }
    return 0;
}
