/*
 * Collects the numbering choices and passes them on when Ok is pressed. ask() shows the window
 * without waiting for an answer, so the result comes back through the onRenumber callback, which
 * accept() calls with a copy of what options() reads. The controls are the only store of the
 * choices, so they keep them for as long as the dialog object lives.
 */
#include "editor/renumber_dialog.h"

#include "ui/command_guard.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

RenumberDialog::RenumberDialog(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("RenumberDialog"));
    setWindowTitle(QStringLiteral("Renumber Blocks"));
    setWindowModality(Qt::WindowModal);
    // The range goes in before the value, because a spin box clamps a value to the range it has at
    // that moment.
    const auto spin = [this](const char *name, int low, int high, int value) {
        auto *box = new QSpinBox(this);
        box->setObjectName(QLatin1String(name));
        box->setRange(low, high);
        box->setValue(value);
        return box;
    };
    // Controls read N up to 99999999 at most (eight digits, Fanuc's limit
    // with the option; most take five).
    RenumberStart = spin("RenumberStart", 0, 99999999, 10);
    // A step of 0 would give every block the same number, so 1 is the least.
    RenumberStep = spin("RenumberStep", 1, 99999999, 10);
    RenumberWidth = spin("RenumberWidth", 0, 8, 0);
    // The special text replaces the display of the box's minimum, so options() still returns a
    // plain 0 for it.
    RenumberWidth->setSpecialValueText(QStringLiteral("as needed"));
    RenumberNumberedOnly =
        new QRadioButton(QStringLiteral("&Only blocks that have an N-number"), this);
    RenumberNumberedOnly->setObjectName(QStringLiteral("RenumberNumberedOnly"));
    RenumberNumberedOnly->setChecked(true);
    // Both radio buttons share the dialog as parent, so Qt unchecks one when the other is checked
    // and options() needs to read only this one.
    RenumberEveryBlock = new QRadioButton(QStringLiteral("&Every block with a word"), this);
    RenumberEveryBlock->setObjectName(QStringLiteral("RenumberEveryBlock"));
    RenumberButtons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    RenumberButtons->setObjectName(QStringLiteral("RenumberButtons"));
    connect(RenumberButtons, &QDialogButtonBox::accepted, this, &RenumberDialog::accept);
    connect(RenumberButtons, &QDialogButtonBox::rejected, this, &RenumberDialog::reject);

    auto *fields = new QFormLayout;
    fields->addRow(QStringLiteral("&Start:"), RenumberStart);
    fields->addRow(QStringLiteral("S&tep:"), RenumberStep);
    fields->addRow(QStringLiteral("&Digits at least:"), RenumberWidth);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addWidget(RenumberNumberedOnly);
    layout->addWidget(RenumberEveryBlock);
    layout->addWidget(RenumberButtons);
}

void RenumberDialog::ask()
{
    open();
    RenumberStart->setFocus();
    RenumberStart->selectAll();
}

RenumberOptions RenumberDialog::options() const
{
    RenumberOptions o;
    o.start = RenumberStart->value();
    o.step = RenumberStep->value();
    o.width = RenumberWidth->value();
    o.everyBlock = RenumberEveryBlock->isChecked();
    return o;
}

void RenumberDialog::accept()
{
    // Closed first: the renumbering of a big program takes a moment, and
    // its outcome is the text, not the dialog.
    QDialog::accept();
    // Hiding the dialog leaves the values in its controls, so they can still be read here.
    const RenumberOptions chosen = options();
    CommandGuard::run([&] {
        if (onRenumber)
            onRenumber(chosen);
    });
}
