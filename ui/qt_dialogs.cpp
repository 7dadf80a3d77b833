/*
 * Shows the program's boxes and dialogs with Qt widgets and turns their results into DialogAnswer
 * values or optional names. Each call builds its dialog on the stack, runs it modally and returns
 * once the user has answered. Callers reach it through dialogs(), which hands out an installed
 * replacement before the built-in object. The replacement and the parent widget are the state the
 * calls share, and a change to either applies from the next call on.
 */
#include "ui/qt_dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPageSetupDialog>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>

namespace
{

// Not owned, so whoever installs a replacement must call setDialogs(nullptr) before destroying it,
// or dialogs() would return a dangling reference.
Dialogs *installed = nullptr;
// The QPointer becomes null when the widget is destroyed, so later boxes open without a parent
// instead of using a dead one.
QPointer<QWidget> parentWidget;

QString boxTitle()
{
    return QGuiApplication::applicationDisplayName();
}

// Closing the box reports the `escape` button, so that argument decides what closing means: Cancel
// for most boxes, No for the replace question. NoButton as the default leaves the choice of
// default button to Qt.
DialogAnswer runBox(QMessageBox::Icon icon, const QString &text,
                    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton escape,
                    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton)
{
    QMessageBox box(icon, boxTitle(), text, buttons, dialogParent());
    box.setEscapeButton(escape);
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    switch (box.exec()) {
    case QMessageBox::Ok:
        return DialogAnswer::Ok;
    case QMessageBox::Yes:
        return DialogAnswer::Yes;
    case QMessageBox::No:
        return DialogAnswer::No;
    default:
        // Closing the box by its frame or Escape counts as Cancel.
        return DialogAnswer::Cancel;
    }
}

std::optional<QString> runFileDialog(const FileDialogOptions &options, QFileDialog::AcceptMode mode)
{
    QFileDialog dialog(dialogParent(), options.title, options.initialDir);
    dialog.setAcceptMode(mode);
    // The name typed into an Open dialog need not exist yet; the command
    // that uses it says what happens then.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::HideNameFilterDetails, true);
    const QStringList filters = qtNameFilters(options.filter);
    if (!filters.isEmpty())
        dialog.setNameFilters(filters);
    if (!options.defaultSuffix.isEmpty())
        dialog.setDefaultSuffix(options.defaultSuffix);
    if (!options.fileName.isEmpty())
        dialog.selectFile(options.fileName);
    // Dialogs::saveFileName asks before a file is replaced.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    // The check for an empty list protects constFirst(), which needs at least one element.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

} // namespace

// Walks the parts in pairs. "Mill|*.fnc; *.nc|All|*.*" gives "Mill (*.fnc *.nc)" and "All (*)".
QStringList qtNameFilters(const QString &filter)
{
    QStringList result;
    const QStringList parts = filter.split(QLatin1Char('|'));
    // A last description without a pattern is dropped. An empty filter splits into one empty part,
    // so the result is empty and runFileDialog sets no filters.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns;
        for (const QString &p : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QString pattern = p.trimmed();
            if (pattern.isEmpty())
                continue;
            patterns << (pattern == QLatin1String("*.*") ? QStringLiteral("*") : pattern);
        }
        // A pattern part that is empty or holds only blanks and semicolons shows every file.
        if (patterns.isEmpty())
            patterns << QStringLiteral("*");
        result << parts[i] + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
                      QLatin1Char(')');
    }
    return result;
}

void QtDialogs::message(const QString &text, const QString &detail)
{
    QMessageBox box(QMessageBox::NoIcon, boxTitle(), text, QMessageBox::Ok, dialogParent());
    if (!detail.isEmpty())
        box.setInformativeText(detail);
    box.exec();
}

void QtDialogs::error(const QString &text, const QString &detail)
{
    QMessageBox box(QMessageBox::Critical, boxTitle(), text, QMessageBox::Ok, dialogParent());
    // The system's reason stays visible beside the fixed text, so the user
    // learns why without opening anything.
    if (!detail.isEmpty())
        box.setInformativeText(detail);
    box.exec();
}

DialogAnswer QtDialogs::confirmOkCancel(const QString &text)
{
    return runBox(QMessageBox::Question, text, QMessageBox::Ok | QMessageBox::Cancel,
                  QMessageBox::Cancel);
}

DialogAnswer QtDialogs::confirmYesNoCancel(const QString &text, DialogAnswer defaultButton)
{
    // Any `defaultButton` other than No makes Yes the default.
    return runBox(QMessageBox::Question, text,
                  QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Cancel,
                  defaultButton == DialogAnswer::No ? QMessageBox::No : QMessageBox::Yes);
}

DialogAnswer QtDialogs::confirmReplace(const QString &fileName)
{
    const DialogAnswer answer =
        runBox(QMessageBox::Warning, replaceQuestion(fileName), QMessageBox::Yes | QMessageBox::No,
               QMessageBox::No, QMessageBox::No);
    // Everything but Yes becomes No, so saveFileName asks again unless the user clearly agreed.
    return answer == DialogAnswer::Yes ? DialogAnswer::Yes : DialogAnswer::No;
}

std::optional<QString> QtDialogs::openFileName(const FileDialogOptions &options)
{
    return runFileDialog(options, QFileDialog::AcceptOpen);
}

std::optional<QString> QtDialogs::chooseSaveFileName(const FileDialogOptions &options)
{
    return runFileDialog(options, QFileDialog::AcceptSave);
}

std::optional<QString> QtDialogs::folderName(const FileDialogOptions &options)
{
    // Qt returns an empty string when the folder dialog is cancelled.
    const QString chosen =
        QFileDialog::getExistingDirectory(dialogParent(), options.title, options.initialDir);
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen;
}

bool QtDialogs::print(QPrinter &printer)
{
    // The dialog works on the caller's printer, so accepted settings are found there afterwards.
    QPrintDialog dialog(&printer, dialogParent());
    return dialog.exec() == QDialog::Accepted;
}

bool QtDialogs::printSetup(QPrinter &printer)
{
    QPageSetupDialog dialog(&printer, dialogParent());
    return dialog.exec() == QDialog::Accepted;
}

Dialogs &dialogs()
{
    // Built on the first call, even when a replacement is installed, and kept until the program
    // ends.
    static QtDialogs qtDialogs;
    return installed ? *installed : qtDialogs;
}

void setDialogs(Dialogs *replacement)
{
    installed = replacement;
}

void setDialogParent(QWidget *parent)
{
    parentWidget = parent;
}

QWidget *dialogParent()
{
    return parentWidget.data();
}
