#pragma once
// Edit > "Go to Line or Block...": asks for a line number or a block
// ("N2040") and goes there. It stays open with a note while what was typed
// names no line of the text, so a slip of the keyboard is put right in
// place. Not modal to the program: it blocks the main window only (open(),
// never a nested event loop), so a transfer goes on meanwhile.
// Controls: GoToTarget (the entry), GoToNote, GoToButtons (Ok, Cancel).
#include <QDialog>

#include <functional>

class QDialogButtonBox;
class QLabel;
class QLineEdit;

class GoToDialog : public QDialog
{
    Q_OBJECT
public:
    explicit GoToDialog(QWidget *parent = nullptr);

    // Goes to what was typed; empty when it did, else why not (shown in
    // the dialog, which stays open).
    std::function<QString(const QString &typed)> onGo;

    // Shows the dialog, its entry selected for typing over.
    void ask();
    // Ok and Enter.
    void accept() override;

    QLineEdit *GoToTarget;
    QLabel *GoToNote;
    QDialogButtonBox *GoToButtons;
};
