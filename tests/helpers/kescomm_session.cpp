// Test helper: the program in the current folder as a user leaves it when
// the session ends under it: a changed font size and window place, a new
// window with typed text, a receive window holding received text (a line
// still pending), and an opened file left unchanged. Prints "ready" when
// all that is in place; a test then sends it a signal.
//
//   kescomm_session edit            the above, then waits for its end
//   kescomm_session typing          the above with the periodic keep every
//                                   50 ms; prints "kept" once the changed
//                                   text is in recovery files, then waits
//                                   for its end (a SIGKILL, say)
//   kescomm_session asking          the above, then closes the main window,
//                                   which asks about the changed text; prints
//                                   "asking" while the question is open
//   kescomm_session recover ANSWER  answers the start's offer of kept text
//                                   with yes, no or cancel, then prints the
//                                   question and every editor window:
//                                   "editor<TAB>caption<TAB>changed<TAB>text"
//                                   (text with \r written as "\r")
#include "doubles/scripted_dialogs.h"
#include "editor/editor_window.h"
#include "editor/program_editor.h"
#include "shell/application.h"
#include "shell/main_window.h"
#include "shell/recovery_files.h"
#include "support/named.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QMdiSubWindow>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>

using testsupport::named;

namespace
{

void say(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void makeChanges(MainWindow *form)
{
    named<QAction>(form, "N121")->trigger();
    form->setGeometry(50, 60, 700, 500);
    form->FileNew();
    EditorWindow *typed = form->documents().ActiveEditor();
    typed->Editor->insert(QStringLiteral("N1 G00\rN2 X5\r"));
    EditorWindow *received = form->documents().NewDocument(QStringLiteral("RS232 Receive"));
    received->AddReceivedText("N7\r\nN8");
    form->documents().CreateMDIChild(QDir::current().absoluteFilePath(QStringLiteral("kept.fnc")));
}

} // namespace

int main(int argc, char **argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication qapp(argc, argv);
    const QByteArray mode = argc > 1 ? argv[1] : "edit";
    ScriptedDialogs dialogs; // no user: a box must not wait for one
    Application::SetTitle();
    Application program(QDir::currentPath() + QStringLiteral("/kescomm"));
    MainWindow *form = program.mainForm();

    if (mode == "recover") {
        const QByteArray answer = argc > 2 ? argv[2] : "cancel";
        dialogs.answers = {answer == "yes"  ? DialogAnswer::Yes
                           : answer == "no" ? DialogAnswer::No
                                            : DialogAnswer::Cancel};
        // The start's offer runs first (it was queued when the loop started).
        QTimer::singleShot(0, form, [&] {
            QTimer::singleShot(0, form, [&] {
                for (const QString &q : dialogs.texts(QStringLiteral("yesnocancel")))
                    say("question\t" + q.toUtf8().replace('\n', "\\n"));
                for (QMdiSubWindow *w : program.editors()) {
                    auto *e = qobject_cast<EditorWindow *>(w);
                    say("editor\t" + e->Caption().toUtf8() + '\t' + (e->IsChanged() ? "1" : "0") +
                        '\t' + e->Text().replace('\r', "\\r"));
                }
                say("done");
                std::_Exit(0);
            });
        });
        return program.Run();
    }

    QTimer::singleShot(0, form, [&] {
        makeChanges(form);
        if (mode == "asking") {
            // A real question box runs a loop of its own until answered;
            // this one waits for the signal to end it.
            dialogs.whileShown = [](const ScriptedDialogs::Shown &shown) {
                if (shown.kind != QLatin1String("yesnocancel"))
                    return;
                say("asking");
                QEventLoop loop;
                QTimer::singleShot(60000, &loop, &QEventLoop::quit);
                loop.exec();
            };
            form->close();
            return;
        }
        if (mode == "typing") {
            auto *kept = new QTimer(form);
            QObject::connect(kept, &QTimer::timeout, form, [kept] {
                if (QFile::exists(QStringLiteral("kescomm.recovery"))) {
                    kept->stop();
                    say("kept");
                }
            });
            form->documents().recovery().Timer->setInterval(50);
            kept->start(10);
            return;
        }
        say("ready");
    });
    return program.Run();
}
