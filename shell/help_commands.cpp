/*
 * Finds the manual and shows it, and builds the texts of the about box. Contents takes the first
 * existing file from ManualCandidates, offers it to openUrl and falls back to a text browser of
 * its own when that returns false. The search and the texts are static and need no window.
 */
#include "shell/help_commands.h"

#include "ui/dialogs.h"

#include <Qsci/qsciglobal.h>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QTextBrowser>
#include <QtGlobal>

#ifndef KESCOMM_VERSION
// Used when the build defines no version; it must be a string literal, since AboutText joins it to
// another at compile time.
#define KESCOMM_VERSION "unknown"
#endif

HelpCommands::HelpCommands(QWidget &window)
    : openUrl([](const QUrl &url) { return QDesktopServices::openUrl(url); }), Window(window)
{
}

QStringList HelpCommands::ManualCandidates(const QString &programDir)
{
    QStringList out;
    // From /usr/bin this gives /usr/bin/../share/doc/kescomm/README.md, which FindManual returns
    // as /usr/share/doc/kescomm/README.md when no links are involved.
    out << QDir(programDir).filePath(QStringLiteral("../share/doc/kescomm/README.md"));
#ifdef KESCOMM_DOC_DIR
    out << QStringLiteral(KESCOMM_DOC_DIR "/README.md");
#endif
#ifdef KESCOMM_SOURCE_DIR
    out << QStringLiteral(KESCOMM_SOURCE_DIR "/README.md");
#endif
    return out;
}

QString HelpCommands::FindManual(const QString &programDir)
{
    for (const QString &candidate : ManualCandidates(programDir)) {
        // A folder of that name does not count.
        if (QFileInfo(candidate).isFile())
            return QFileInfo(candidate).canonicalFilePath();
    }
    return QString();
}

void HelpCommands::Contents()
{
    const QString manual = FindManual(QCoreApplication::applicationDirPath());
    if (manual.isEmpty()) {
        // The detail lists each place that was searched, one to a line.
        dialogs().message(
            QStringLiteral("The manual is not installed !"),
            ManualCandidates(QCoreApplication::applicationDirPath()).join(QLatin1Char('\n')));
        return;
    }
    // An empty openUrl counts as nothing having taken the file.
    if (openUrl && openUrl(QUrl::fromLocalFile(manual)))
        return;
    // No browser on this desktop: the program shows the manual itself.
    if (!HelpWindow) {
        // Made at the first need, then reused; the parent deletes it.
        HelpWindow = new QTextBrowser(&Window);
        // Without this flag a widget with a parent would be drawn inside the main window.
        HelpWindow->setWindowFlag(Qt::Window);
        HelpWindow->setObjectName(QStringLiteral("HelpWindow"));
        HelpWindow->setOpenExternalLinks(true);
        HelpWindow->resize(800, 600);
    }
    HelpWindow->setWindowTitle(QStringLiteral("kescomm manual"));
    // Relative links and pictures in the manual are looked for in its own folder.
    HelpWindow->setSearchPaths({QFileInfo(manual).absolutePath()});
    HelpWindow->setSource(QUrl::fromLocalFile(manual), QTextDocument::MarkdownResource);
    HelpWindow->show();
    HelpWindow->raise();
}

QString HelpCommands::AboutText()
{
    return QStringLiteral("kescomm " KESCOMM_VERSION);
}

QString HelpCommands::AboutDetail()
{
    return QStringLiteral("Sends and receives CNC part programs over serial lines.\n"
                          "Qt %1 (built with %2), QScintilla %3\n"
                          "Licence: GPL-3.0-or-later (GNU General Public License, version 3 "
                          "or any later version). There is NO WARRANTY.")
        .arg(QString::fromLatin1(qVersion()), QStringLiteral(QT_VERSION_STR),
             QStringLiteral(QSCINTILLA_VERSION_STR));
}

void HelpCommands::About()
{
    dialogs().message(AboutText(), AboutDetail());
}
