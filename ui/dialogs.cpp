/*
 * Repeats the save dialog until the user cancels, picks a free name or agrees to a replacement;
 * the dialog and the question come from the implementation's overrides.
 */
#include "ui/dialogs.h"

#include <QFileInfo>

std::optional<QString> Dialogs::saveFileName(const FileDialogOptions &options)
{
    FileDialogOptions asked = options;
    for (;;) {
        std::optional<QString> name = chooseSaveFileName(asked);
        if (!name || !options.confirmOverwrite || !QFileInfo::exists(*name))
            return name;
        if (confirmReplace(*name) == DialogAnswer::Yes)
            return name;
        // Only the copy changes, so the dialog reopens with the refused name preselected.
        asked.fileName = *name;
    }
}

QString Dialogs::replaceQuestion(const QString &fileName)
{
    return QStringLiteral("%1 already exists.\nDo you want to replace it?")
        .arg(QFileInfo(fileName).fileName());
}
