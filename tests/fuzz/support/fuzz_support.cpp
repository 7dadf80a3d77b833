/*
 * Keeps one application object and one scratch folder per process, each built on first request and
 * reused afterwards, and ends the run when a check fails. The folder does not need the application
 * object.
 */
#include "fuzz_support.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace fuzzsupport
{

void ensureApplication()
{
    // Never destroyed: windows a target keeps for the whole run would
    // otherwise outlive it at exit.
    static QApplication *app = nullptr;
    if (app)
        return;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // QApplication keeps references to argc and argv, so they must live as long as it does.
    static int argc = 1;
    static char name[] = "kescomm_fuzz";
    static char *argv[] = {name, nullptr};
    app = new QApplication(argc, argv);
}

const QString &scratchDir()
{
    static std::unique_ptr<QTemporaryDir> dir;
    static QString path;
    if (!dir) {
        const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm")
                                                                       : QDir::tempPath();
        // Qt replaces the XXXXXX with random letters, so parallel runs get separate folders.
        dir = std::make_unique<QTemporaryDir>(base + QStringLiteral("/kescomm-fuzz-XXXXXX"));
        if (!dir->isValid()) {
            std::fprintf(stderr, "fuzz: no scratch folder under %s\n", qPrintable(base));
            std::abort();
        }
        path = dir->path();
        // libFuzzer leaves through exit(): the folder goes with the process.
        std::atexit([] { dir.reset(); });
    }
    return path;
}

void fail(const char *what, const QByteArray &expected, const QByteArray &actual)
{
    // %s stops at a NUL; show() percent-encodes byte text, so a zero byte prints as %00.
    std::fprintf(stderr, "\nFUZZ CHECK FAILED: %s\n  expected: %s\n  actual:   %s\n", what,
                 expected.constData(), actual.constData());
    // abort() skips exit handlers, so the scratch folder stays on disk after a failed check.
    std::abort();
}

} // namespace fuzzsupport
