#pragma once
// Help > "Contents" and Help > "About...". Contents opens the manual (the
// README as installed beside the program's other documents, or the
// source tree's when the program runs from its build folder) in the
// desktop's browser; where nothing takes the file, a help window of the
// program's own shows it. About tells the version, the Qt and QScintilla
// versions and the licence.
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

class QTextBrowser;
class QWidget;

class HelpCommands
{
public:
    explicit HelpCommands(QWidget &window);

    void Contents();
    void About();

    // Where the manual is looked for, in order: beside the program
    // (<bin>/../share/doc/kescomm), the installed documents folder, the
    // source tree.
    static QStringList ManualCandidates(const QString &programDir);
    // The first candidate that is there; empty when none is.
    static QString FindManual(const QString &programDir);
    static QString AboutText();
    static QString AboutDetail();

    // Opens a URL on the desktop; true when something took it. A test
    // puts its own here.
    std::function<bool(const QUrl &url)> openUrl;
    // The program's own help window, once it was needed.
    QTextBrowser *helpWindow() const { return HelpWindow; }

private:
    QWidget &Window;
    QTextBrowser *HelpWindow = nullptr;
};
