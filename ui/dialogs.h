#pragma once
// Every box and file, print or printer dialog the windows show goes through
// this interface, so window tests can script the user's answers.
#include <QString>
#include <QStringList>
#include <optional>

class QPrinter;
class QWidget;

enum class DialogAnswer { Ok, Cancel, Yes, No };

struct FileDialogOptions {
    QString title;
    // Filter in the "Description|pattern|Description|pattern" form the
    // windows are designed with; the Qt implementation converts it.
    QString filter;
    QString defaultSuffix; // appended to a name typed without extension
    QString initialDir;
    QString fileName; // preselected name
    // A save dialog asks before an existing file is chosen, unless the
    // window's design says it takes the file without a question.
    bool confirmOverwrite = true;
};

class Dialogs
{
public:
    virtual ~Dialogs() = default;

    // Simple message box with an OK button ("Please open a file to send !").
    void message(const QString &text) { message(text, QString()); }
    // The same with `detail` (a file name and the system's reason, say)
    // shown beside the fixed text; `detail` may be empty.
    virtual void message(const QString &text, const QString &detail) = 0;
    // The error box: application title, error icon, OK. `text` is already
    // in its final form (see CommandGuard); `detail` may be empty.
    virtual void error(const QString &text, const QString &detail) = 0;
    // Confirmation box with OK and Cancel; closing it counts as Cancel.
    virtual DialogAnswer confirmOkCancel(const QString &text) = 0;
    // Confirmation box with Yes, No and Cancel; closing it counts as Cancel.
    // Enter presses `defaultButton` (Yes or No): No where a slip of the
    // finger would change a program.
    DialogAnswer confirmYesNoCancel(const QString &text)
    {
        return confirmYesNoCancel(text, DialogAnswer::Yes);
    }
    virtual DialogAnswer confirmYesNoCancel(const QString &text, DialogAnswer defaultButton) = 0;

    // File dialogs return the chosen full name, or nothing when cancelled.
    virtual std::optional<QString> openFileName(const FileDialogOptions &options) = 0;
    // The save dialog. With options.confirmOverwrite an existing file is
    // taken only once confirmReplace says Yes; No goes back to the dialog
    // with that name, as Qt's own dialog does.
    std::optional<QString> saveFileName(const FileDialogOptions &options);
    // The dialog itself, without the question.
    virtual std::optional<QString> chooseSaveFileName(const FileDialogOptions &options) = 0;
    // "<name> already exists." with "Do you want to replace it?", Yes and
    // No, No the default; closing it counts as No.
    virtual DialogAnswer confirmReplace(const QString &fileName) = 0;
    static QString replaceQuestion(const QString &fileName);
    // A folder dialog: title and initialDir of `options` apply.
    virtual std::optional<QString> folderName(const FileDialogOptions &options) = 0;

    // Print and printer-setup dialogs on `printer`; false when cancelled.
    virtual bool print(QPrinter &printer) = 0;
    virtual bool printSetup(QPrinter &printer) = 0;
};

// The dialogs in use: the Qt implementation unless a test installed another.
Dialogs &dialogs();
// Installs `replacement` (not owned); nullptr goes back to the Qt dialogs.
void setDialogs(Dialogs *replacement);
// Parent widget for boxes, so they are modal to the main window.
void setDialogParent(QWidget *parent);
QWidget *dialogParent();
