/*
 * Builds the entry dialog and passes what was typed to onGo when Ok or Enter is pressed. An empty
 * answer closes the dialog; other text becomes the note and the dialog stays open for another try.
 */
#include "editor/go_to_dialog.h"

#include "ui/command_guard.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

GoToDialog::GoToDialog(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("GoToDialog"));
    setWindowTitle(QStringLiteral("Go to Line or Block"));
    setWindowModality(Qt::WindowModal);
    auto *label = new QLabel(QStringLiteral("&Line number, or block (N2040):"), this);
    GoToTarget = new QLineEdit(this);
    GoToTarget->setObjectName(QStringLiteral("GoToTarget"));
    label->setBuddy(GoToTarget);
    GoToNote = new QLabel(this);
    GoToNote->setObjectName(QStringLiteral("GoToNote"));
    GoToButtons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    GoToButtons->setObjectName(QStringLiteral("GoToButtons"));
    connect(GoToButtons, &QDialogButtonBox::accepted, this, &GoToDialog::accept);
    connect(GoToButtons, &QDialogButtonBox::rejected, this, &GoToDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(GoToTarget);
    layout->addWidget(GoToNote);
    layout->addWidget(GoToButtons);
}

void GoToDialog::ask()
{
    // The dialog can be shown again with its old contents, so a note from an earlier try is
    // removed first.
    GoToNote->clear();
    open();
    GoToTarget->setFocus();
    GoToTarget->selectAll();
}

void GoToDialog::accept()
{
    QString why;
    // With no onGo set the answer is empty and the dialog simply closes.
    CommandGuard::run([&] { why = onGo ? onGo(GoToTarget->text()) : QString(); });
    if (!why.isEmpty()) {
        GoToNote->setText(why);
        GoToTarget->selectAll();
        return;
    }
    // The base class is named because a plain accept() would call this method again without end.
    QDialog::accept();
}
