#pragma once
// Setup > "Machines...": the machine tools of the settings file, one a
// row, each edited field by field. The preset drop-down fills the line and
// framing fields from a control preset, and every field stays editable
// after. The preview shows the first bytes Send would put on the wire for
// the active editor's program with the machine as the fields stand,
// control bytes by name, or why nothing would be sent.
//
// The window edits a copy: "OK" saves every machine to the settings file
// (MachineStore, so keys of a section it does not know stay, also through
// a rename) and removes the deleted ones; "Cancel" forgets the edits.
#include "machine/machine_profile.h"

#include <QByteArray>
#include <QDialog>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

class MachinesWindow : public QDialog
{
    Q_OBJECT
public:
    explicit MachinesWindow(QWidget *owner);

    // The active editor's text in the editor's form (lines ended by CR);
    // empty when no editor is active. Set by the main window.
    std::function<QByteArray()> activeText;
    // Called after "OK" saved, with the machines as the file holds them
    // now and the name of the one selected in the list.
    // After OK: the machines as saved, and each renamed one's old name ->
    // its new name, so a choice of it elsewhere can follow.
    std::function<void(const std::vector<MachineProfile> &, const QHash<QString, QString> &renamed)>
        onSaved;

    // Reads the settings file's machines and shows the window.
    void showMachines(const QStringList &ports);

    // Wire bytes as the preview shows them: printable text as it is, each
    // LF as "⏎" and a line break, other control bytes by name in angle
    // brackets (<CR>, <ETX>, <DC2>, <0x80>), "…" after `shown` bytes.
    static QString readable(const QByteArray &wire, qsizetype shown);

    // Built by the constructor, named for the accessibility tree.
    QListWidget *List = nullptr;
    QPushButton *AddButton = nullptr;
    QPushButton *CopyButton = nullptr;
    QPushButton *DeleteButton = nullptr;
    QLineEdit *NameEdit = nullptr;
    QComboBox *PortBox = nullptr;
    QComboBox *PresetBox = nullptr;
    QComboBox *BaudBox = nullptr;
    QComboBox *DataBitsBox = nullptr;
    QComboBox *ParityBox = nullptr;
    QComboBox *StopBitsBox = nullptr;
    QComboBox *HandshakeBox = nullptr;
    QComboBox *CodeBox = nullptr;
    QSpinBox *LeaderEdit = nullptr;
    QLineEdit *StartMarkEdit = nullptr;
    QLineEdit *EndOfBlockEdit = nullptr;
    QLineEdit *EndMarkEdit = nullptr;
    QSpinBox *TrailerNulsEdit = nullptr;
    QLineEdit *TrailerEdit = nullptr;
    QCheckBox *WaitForXonBox = nullptr;
    QCheckBox *BlankEndBox = nullptr;
    QLineEdit *FirstLineEdit = nullptr;
    QLineEdit *ReceiveEndOfBlockEdit = nullptr;
    QComboBox *ProgramEndBox = nullptr;
    QDoubleSpinBox *QuietTimeEdit = nullptr;
    QLineEdit *FolderEdit = nullptr;
    QLineEdit *ExtensionsEdit = nullptr;
    QPlainTextEdit *Preview = nullptr;
    QPushButton *OkButton = nullptr;
    QPushButton *CancelButton = nullptr;

private:
    void build();
    // The fields of the selected machine into its entry; false, with
    // `problem` naming the machine and the field, when one cannot be.
    bool takeFields(MachineProfile &machine, QString &problem) const;
    void showFields(const MachineProfile &machine);
    void presetChosen();
    void rowChosen(int row);
    void fieldsEdited();
    void addMachine(const MachineProfile &machine);
    void deleteMachine();
    void save();
    QString freeName(const QString &base) const;

    struct Entry {
        MachineProfile machine;
        // The section it was read from; empty for a new machine.
        QString stored;
    };
    std::vector<Entry> Entries;
    // Sections of machines deleted since the window was shown.
    QStringList Deleted;
    int Row = -1;
    // Set while fields are being filled, when their changes are no edits.
    bool Filling = false;
};
