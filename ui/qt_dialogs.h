#pragma once
// The real boxes and dialogs, on Qt's own widgets.
#include "ui/dialogs.h"

class QtDialogs : public Dialogs
{
public:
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
};

// Turns a "Description|pattern|Description|pattern" filter into Qt name
// filters, one per description: "Mill Files (*.fnc)" with pattern "*.fnc"
// becomes "Mill Files (*.fnc) (*.fnc)", whose last bracket Qt matches with
// and hides. Patterns separated by ";" match any of them, and "*.*" matches
// every file, also the many part programs that carry no extension.
QStringList qtNameFilters(const QString &filter);
