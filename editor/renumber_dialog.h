#pragma once
// Edit > "Renumber Blocks...": the first number, the step, the digits at
// least, and which blocks get one (only those that have an N-number, or
// every block with a word). Shown with open() like the Go to dialog; Ok
// hands the choices to onRenumber. The choices stay for the next time.
// Controls: RenumberStart, RenumberStep, RenumberWidth, RenumberNumberedOnly,
// RenumberEveryBlock, RenumberButtons (Ok, Cancel).
#include "text/block_numbers.h"

#include <QDialog>

#include <functional>

class QDialogButtonBox;
class QRadioButton;
class QSpinBox;

class RenumberDialog : public QDialog
{
    Q_OBJECT
public:
    explicit RenumberDialog(QWidget *parent = nullptr);

    std::function<void(const RenumberOptions &options)> onRenumber;

    void ask();
    void accept() override;
    RenumberOptions options() const;

    QSpinBox *RenumberStart;
    QSpinBox *RenumberStep;
    QSpinBox *RenumberWidth;
    QRadioButton *RenumberNumberedOnly;
    QRadioButton *RenumberEveryBlock;
    QDialogButtonBox *RenumberButtons;
};
