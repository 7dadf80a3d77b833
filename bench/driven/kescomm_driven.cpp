// kescomm as the user starts it (the same entry as shell/main.cpp, settings
// from kescomm.ini in the current folder), with the clicks a user would make
// done from inside once the main window is up, so the line-rate benchmark
// can drive it on any platform, offscreen included, where xdotool has no
// screen to click on. Everything else is the real program: port, reader
// thread, main window, editor and monitor windows.
//
// Environment (all optional):
//   KESCOMM_BENCH_CLICK   "receive": the Receive button;
//                         "monitors": Start on both monitors
//   KESCOMM_BENCH_CAPTURE a folder: after the click, Setup > "Capture relay..."
//                         is chosen and its folder dialog answered with this
//                         folder, so the relay runs with a capture on
//   KESCOMM_BENCH_READY   a file written once the clicks are done
//   KESCOMM_BENCH_PROBE   a file that gets "<monotonic ns> <lines> <counter>"
//                         whenever the receive window's line count or the
//                         Received panel changes, looked at every 2 ms (a
//                         latency run only: the look costs CPU of its own)
//   KESCOMM_BENCH_EXPECT  a character count: once the receive window holds
//                         that many, its text goes to KESCOMM_BENCH_DUMP and
//                         "<monotonic ns>" to KESCOMM_BENCH_DONE (looked at
//                         every 20 ms)
#include "editor/editor_window.h"
#include "editor/program_editor.h"
#include "monitor/monitor_window.h"
#include "shell/application.h"
#include "shell/main_window.h"
#include "transfer/relay_capture.h"
#include "ui/dialogs.h"
#include "widgets/flat_button.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMdiArea>
#include <QTimer>

#include <ctime>

namespace
{

qint64 monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

QString env(const char *name)
{
    return qEnvironmentVariable(name);
}

void writeFile(const QString &name, const QByteArray &bytes)
{
    if (name.isEmpty())
        return;
    QFile f(name + QStringLiteral(".part"));
    if (f.open(QIODevice::WriteOnly)) {
        f.write(bytes);
        f.close();
        QFile::remove(name);
        f.rename(name);
    }
}

// The program's own dialogs, except that the folder dialog answers with a
// folder given beforehand, as a user would pick it.
class FolderAnswer : public Dialogs
{
public:
    FolderAnswer(Dialogs &real, QString folder) : real_(real), folder_(std::move(folder)) {}
    using Dialogs::message;
    void message(const QString &text, const QString &detail) override
    {
        real_.message(text, detail);
    }
    void error(const QString &text, const QString &detail) override { real_.error(text, detail); }
    DialogAnswer confirmOkCancel(const QString &text) override
    {
        return real_.confirmOkCancel(text);
    }
    using Dialogs::confirmYesNoCancel;
    DialogAnswer confirmYesNoCancel(const QString &text, DialogAnswer defaultButton) override
    {
        return real_.confirmYesNoCancel(text, defaultButton);
    }
    DialogAnswer confirmReplace(const QString &fileName) override
    {
        return real_.confirmReplace(fileName);
    }
    std::optional<QString> openFileName(const FileDialogOptions &options) override
    {
        return real_.openFileName(options);
    }
    std::optional<QString> chooseSaveFileName(const FileDialogOptions &options) override
    {
        return real_.chooseSaveFileName(options);
    }
    std::optional<QString> folderName(const FileDialogOptions &) override { return folder_; }
    bool print(QPrinter &printer) override { return real_.print(printer); }
    bool printSetup(QPrinter &printer) override { return real_.printSetup(printer); }

private:
    Dialogs &real_;
    QString folder_;
};

EditorWindow *receiveWindow(MainWindow *form)
{
    // The benchmark starts with no editor open, so the receive window is
    // the only one.
    const auto editors = form->findChildren<EditorWindow *>();
    for (EditorWindow *w : editors) {
        if (!w->isHidden())
            return w;
    }
    return nullptr;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    Application::SetTitle();
    Application program(QStringLiteral("kescomm"));
    MainWindow *form = program.mainForm();

    const QString click = env("KESCOMM_BENCH_CLICK");
    const QString captureFolder = env("KESCOMM_BENCH_CAPTURE");
    FolderAnswer folderAnswer(dialogs(), captureFolder);
    QTimer::singleShot(300, form, [form, click, captureFolder, &folderAnswer] {
        if (click == QLatin1String("receive")) {
            if (auto *b = form->findChild<QAbstractButton *>(QStringLiteral("ReceiveButt")))
                b->click();
        } else if (click == QLatin1String("monitors")) {
            for (MonitorWindow *m : form->findChildren<MonitorWindow *>())
                m->StartButton->click();
        }
        if (!captureFolder.isEmpty()) {
            setDialogs(&folderAnswer);
            form->findChild<QAction *>(QStringLiteral("CaptureRelay1"))->trigger();
            setDialogs(nullptr);
            if (!form->monitors().Capture()) {
                writeFile(env("KESCOMM_BENCH_READY"), "no capture\n");
                return;
            }
        }
        writeFile(env("KESCOMM_BENCH_READY"), "ready\n");
    });

    QFile probe(env("KESCOMM_BENCH_PROBE"));
    QTimer probeTimer;
    if (!probe.fileName().isEmpty() && probe.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        auto *counter = form->findChild<QLabel *>(QStringLiteral("Received"));
        QObject::connect(&probeTimer, &QTimer::timeout, form,
                         [form, counter, &probe, lines = -1, shown = QString()]() mutable {
                             EditorWindow *w = receiveWindow(form);
                             const int n = w ? w->Editor->lineCount() : 0;
                             const QString c = counter ? counter->text() : QString();
                             if (n == lines && c == shown)
                                 return;
                             lines = n;
                             shown = c;
                             probe.write(QByteArray::number(monotonicNs()) + ' ' +
                                         QByteArray::number(n) + ' ' + c.toLatin1() + '\n');
                         });
        probeTimer.setTimerType(Qt::PreciseTimer);
        probeTimer.start(2);
    }

    const qint64 expect = env("KESCOMM_BENCH_EXPECT").toLongLong();
    QTimer doneTimer;
    if (expect > 0) {
        QObject::connect(&doneTimer, &QTimer::timeout, form, [form, expect, &doneTimer] {
            EditorWindow *w = receiveWindow(form);
            if (!w || w->NumberOfChars() < expect)
                return;
            const qint64 t = monotonicNs();
            doneTimer.stop();
            writeFile(env("KESCOMM_BENCH_DUMP"), w->Text());
            writeFile(env("KESCOMM_BENCH_DONE"), QByteArray::number(t) + '\n');
        });
        doneTimer.start(20);
    }
    return program.Run();
}
