#pragma once
// A Dialogs that answers from a script and records what was shown; for
// window tests and tools that run without a user.
#include "ui/dialogs.h"

#include <deque>
#include <functional>
#include <vector>

class ScriptedDialogs : public Dialogs
{
public:
    struct Shown {
        QString kind; // "message", "error", "okcancel", "yesnocancel", "open", "save",
                      // "replace", "folder", "print", "printsetup"
        QString text; // box text, or the dialog's title
        QString detail;
        FileDialogOptions options;
        // The button Enter would press (a Yes/No/Cancel box's); Ok elsewhere.
        DialogAnswer defaultButton;
    };

    // Installs itself as the program's dialogs for its lifetime.
    ScriptedDialogs();
    ~ScriptedDialogs() override;

    // Answers to confirmation boxes (the question before a file is
    // replaced among them), taken in order; Cancel once exhausted, which
    // the replace question takes as No.
    std::deque<DialogAnswer> answers;
    // Answers to file dialogs, taken in order; nothing (cancel) once exhausted.
    std::deque<std::optional<QString>> fileNames;
    // Answers to folder dialogs, likewise.
    std::deque<std::optional<QString>> folderNames;
    // Answers to the print and printer-setup dialogs; true once exhausted.
    std::deque<bool> printAnswers;
    // Runs while a box or dialog is "open", as the nested loop of a real
    // modal box would run pending events.
    std::function<void(const Shown &)> whileShown;

    std::vector<Shown> shown;
    // The texts of the shown boxes of one kind, in order.
    QStringList texts(const QString &kind) const;

    using Dialogs::message;
    void message(const QString &text, const QString &detail) override;
    void error(const QString &text, const QString &detail) override;
    DialogAnswer confirmOkCancel(const QString &text) override;
    using Dialogs::confirmYesNoCancel;
    DialogAnswer confirmYesNoCancel(const QString &text, DialogAnswer defaultButton) override;
    std::optional<QString> openFileName(const FileDialogOptions &options) override;
    std::optional<QString> chooseSaveFileName(const FileDialogOptions &options) override;
    DialogAnswer confirmReplace(const QString &fileName) override;
    std::optional<QString> folderName(const FileDialogOptions &options) override;
    bool print(QPrinter &printer) override;
    bool printSetup(QPrinter &printer) override;

private:
    void record(Shown entry);
    DialogAnswer nextAnswer();
    std::optional<QString> nextFileName();
    Dialogs *previous_;
};
