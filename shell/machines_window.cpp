/*
 * Edits the machine profiles of the settings file in one dialog: a list, the fields of one machine
 * and a preview of the bytes a send would make. showMachines loads the file into Entries;
 * showFields puts an entry into the widgets, and takeFields checks the widgets and brings them
 * back when the row is left, a machine is added or the window is saved. Until save writes the
 * file, changes live only in the widgets, Entries and Deleted. Row names the entry whose fields
 * are shown, and Filling must be set while code refills widgets, or their signals would act on
 * half-filled fields.
 */
#include "shell/machines_window.h"

#include "machine/machine_store.h"
#include "machine/send_framer.h"
#include "os/ini_file.h"
#include "settings/startup_paths.h"
#include "ui/dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace
{

// The preview's program when no editor is open: the one docs/MACHINES.md
// shows each preset's wire for.
const QByteArray sampleProgram = QByteArrayLiteral("O0001\rG0X0\rM30\r");
// Counts bytes of the wire, not characters of the preview, where a control byte takes several. A
// longer wire is cut here and ends in an ellipsis.
constexpr qsizetype kPreviewBytes = 400;

// The position in the parity and stop bits lists is the ordinal kept in the profile: showFields
// sets it as the index and takeFields reads it back. "Even" is 2 and "1.5" is 1, so reordering a
// list would change what stored machines mean.
const char *const parityNames[] = {"None", "Odd", "Even", "Mark", "Space"};
const char *const stopBitsNames[] = {"1", "1.5", "2"};
// Here the position is the sum of two flags, 1 for RTS-CTS and 2 for XON-XOFF, which makes "Both"
// 3.
const char *const handshakeNames[] = {"None", "RTS-CTS", "XON-XOFF", "Both"};

// Ties a program end to its caption. The drop-down is filled from this table and its index is
// looked up in the same table, so rows can be moved without changing what a choice means.
struct EndChoice {
    ProgramEnd end;
    const char *caption;
};
const EndChoice endChoices[] = {
    {ProgramEnd::QuietTime, "the quiet time"},
    {ProgramEnd::Percent, "a closing %"},
    {ProgramEnd::Etx, "ETX"},
    {ProgramEnd::DoublePercent, "%%"},
};

QComboBox *choices(QWidget *parent, const char *name, const QStringList &items)
{
    auto *box = new QComboBox(parent);
    box->setObjectName(QLatin1String(name));
    box->addItems(items);
    return box;
}

QLineEdit *lineEdit(QWidget *parent, const char *name, const QString &hint = QString())
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setPlaceholderText(hint);
    return edit;
}

QPushButton *button(QWidget *parent, const char *name, const QString &caption)
{
    auto *b = new QPushButton(caption, parent);
    b->setObjectName(QLatin1String(name));
    // Buttons in a QDialog are auto-default unless told otherwise, and Enter would press the one
    // that has the focus. With this off, Enter goes to OK, the default button.
    b->setAutoDefault(false);
    return b;
}

} // namespace

// The widgets are made once and kept; their contents come anew with each showMachines.
MachinesWindow::MachinesWindow(QWidget *owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("MachinesDialog"));
    setWindowTitle(QStringLiteral("Machines"));
    build();
}

// Makes the widgets, lays them out and connects them last, so that filling the drop-downs here
// does not run a handler while other widgets are still missing.
void MachinesWindow::build()
{
    List = new QListWidget(this);
    List->setObjectName(QStringLiteral("MachineList"));
    AddButton = button(this, "AddMachine", QStringLiteral("&Add"));
    CopyButton = button(this, "CopyMachine", QStringLiteral("&Copy"));
    DeleteButton = button(this, "DeleteMachine", QStringLiteral("&Delete"));

    NameEdit = lineEdit(this, "MachineName");
    // Left empty here, since showMachines is given the port names each time. It is editable
    // because a port may also be a device or an address that is in no list.
    PortBox = choices(this, "MachinePort", {});
    PortBox->setEditable(true);
    PortBox->setToolTip(QStringLiteral("A [SERIAL PORTS] name, a device, rfc2217://HOST:PORT or "
                                       "tcp://HOST:PORT; empty: the First Com Port"));
    PresetBox = choices(this, "MachinePreset", ControlPresets::names());
    QStringList rates;
    BaudBox = choices(this, "MachineBaud", {});
    // The rates are listed from slow to fast, while each item's data keeps the ordinal from
    // LineRates. The index of this box is therefore no ordinal: showFields goes through findData
    // and takeFields through currentData.
    std::vector<std::pair<std::uint32_t, int>> byRate;
    byRate.reserve(static_cast<std::size_t>(LineRates::count()));
    for (int ordinal = 0; ordinal < LineRates::count(); ++ordinal)
        byRate.emplace_back(LineRates::rateOf(ordinal), ordinal);
    std::sort(byRate.begin(), byRate.end());
    for (const auto &[rate, ordinal] : byRate)
        BaudBox->addItem(QString::number(rate), ordinal);
    DataBitsBox = choices(this, "MachineDataBits", {"5", "6", "7", "8"});
    QStringList items;
    for (const char *n : parityNames)
        items << QLatin1String(n);
    ParityBox = choices(this, "MachineParity", items);
    items.clear();
    for (const char *n : stopBitsNames)
        items << QLatin1String(n);
    StopBitsBox = choices(this, "MachineStopBits", items);
    items.clear();
    for (const char *n : handshakeNames)
        items << QLatin1String(n);
    HandshakeBox = choices(this, "MachineHandshake", items);
    CodeBox = choices(this, "MachineCode", {"ISO", "EIA"});

    const QString bytesHint = QStringLiteral("e.g. %  or  CR LF  or  ETX");
    LeaderEdit = new QSpinBox(this);
    LeaderEdit->setObjectName(QStringLiteral("MachineLeader"));
    // A spin box brings a value outside its range to the nearest limit, so whatever showFields
    // puts in, takeFields gets back a count from 0 to 100000.
    LeaderEdit->setRange(0, 100000);
    StartMarkEdit = lineEdit(this, "MachineStartMark", bytesHint);
    EndOfBlockEdit = lineEdit(this, "MachineEndOfBlock", bytesHint);
    EndMarkEdit = lineEdit(this, "MachineEndMark", bytesHint);
    TrailerNulsEdit = new QSpinBox(this);
    TrailerNulsEdit->setObjectName(QStringLiteral("MachineTrailerNuls"));
    TrailerNulsEdit->setRange(0, 100000);
    TrailerEdit = lineEdit(this, "MachineTrailer", bytesHint);
    WaitForXonBox = new QCheckBox(QStringLiteral("Wait for the machine's XON (DC1) first"), this);
    WaitForXonBox->setObjectName(QStringLiteral("MachineWaitForXon"));
    WaitForXonBox->setToolTip(QStringLiteral("Takes effect with XON-XOFF handshaking"));
    BlankEndBox = new QCheckBox(QStringLiteral("Send blank lines at the end"), this);
    BlankEndBox->setObjectName(QStringLiteral("MachineSendBlankEnd"));
    FirstLineEdit = lineEdit(this, "MachineFirstLine",
                             QStringLiteral("a regular expression the first line must match"));
    ReceiveEndOfBlockEdit = lineEdit(this, "MachineReceiveEndOfBlock",
                                     QStringLiteral("empty: CR, LF, CR LF, LF CR CR"));
    items.clear();
    for (const EndChoice &c : endChoices)
        items << QLatin1String(c.caption);
    ProgramEndBox = choices(this, "MachineProgramEnd", items);
    QuietTimeEdit = new QDoubleSpinBox(this);
    QuietTimeEdit->setObjectName(QStringLiteral("MachineQuietTime"));
    // Keeps the time above zero. With one decimal, a stored 2.54 is shown, and taken back, as 2.5.
    QuietTimeEdit->setRange(0.1, 86400);
    QuietTimeEdit->setDecimals(1);
    QuietTimeEdit->setSuffix(QStringLiteral(" s"));
    FolderEdit = lineEdit(this, "MachineFolder");
    ExtensionsEdit = lineEdit(this, "MachineExtensions", QStringLiteral(".nc,.tap"));

    Preview = new QPlainTextEdit(this);
    Preview->setObjectName(QStringLiteral("MachinePreview"));
    Preview->setReadOnly(true);
    Preview->setMinimumHeight(90);
    QFont fixed(QStringLiteral("Monospace"));
    // Gets a fixed-width font even where none is called "Monospace".
    fixed.setStyleHint(QFont::TypeWriter);
    Preview->setFont(fixed);

    OkButton = button(this, "MachinesOk", QStringLiteral("&OK"));
    OkButton->setDefault(true);
    CancelButton = button(this, "MachinesCancel", QStringLiteral("Cancel"));

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("&Name"), NameEdit);
    form->addRow(QStringLiteral("&Port"), PortBox);
    form->addRow(QStringLiteral("P&reset"), PresetBox);
    auto *line = new QHBoxLayout;
    for (QWidget *w : std::initializer_list<QWidget *>{BaudBox, DataBitsBox, ParityBox, StopBitsBox,
                                                       HandshakeBox, CodeBox})
        line->addWidget(w);
    form->addRow(QStringLiteral("Line"), line);
    form->addRow(QStringLiteral("Leader NULs"), LeaderEdit);
    form->addRow(QStringLiteral("Start mark"), StartMarkEdit);
    form->addRow(QStringLiteral("End of block"), EndOfBlockEdit);
    form->addRow(QStringLiteral("End mark"), EndMarkEdit);
    form->addRow(QStringLiteral("Trailer NULs"), TrailerNulsEdit);
    form->addRow(QStringLiteral("Trailer"), TrailerEdit);
    form->addRow(QString(), WaitForXonBox);
    form->addRow(QString(), BlankEndBox);
    form->addRow(QStringLiteral("First line"), FirstLineEdit);
    form->addRow(QStringLiteral("Receive end of block"), ReceiveEndOfBlockEdit);
    form->addRow(QStringLiteral("Program ends with"), ProgramEndBox);
    form->addRow(QStringLiteral("Quiet time"), QuietTimeEdit);
    form->addRow(QStringLiteral("Folder"), FolderEdit);
    form->addRow(QStringLiteral("Extensions"), ExtensionsEdit);
    form->addRow(QStringLiteral("Send puts on the wire"), Preview);

    auto *listColumn = new QVBoxLayout;
    listColumn->addWidget(List, 1);
    auto *listButtons = new QHBoxLayout;
    listButtons->addWidget(AddButton);
    listButtons->addWidget(CopyButton);
    listButtons->addWidget(DeleteButton);
    listColumn->addLayout(listButtons);
    auto *columns = new QHBoxLayout;
    columns->addLayout(listColumn, 1);
    columns->addLayout(form, 3);
    auto *bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(OkButton);
    bottom->addWidget(CancelButton);
    auto *all = new QVBoxLayout(this);
    all->addLayout(columns);
    all->addLayout(bottom);

    // Comes for setCurrentRow in code as well as for a click, so addMachine only has to set the
    // row to have the fields follow.
    connect(List, &QListWidget::currentRowChanged, this, [this](int row) { rowChosen(row); });
    connect(AddButton, &QPushButton::clicked, this, [this] {
        MachineProfile machine = ControlPresets::generic();
        machine.name = freeName(QStringLiteral("Machine"));
        addMachine(machine);
    });
    connect(CopyButton, &QPushButton::clicked, this, [this] {
        MachineProfile machine;
        QString problem;
        if (Row < 0)
            return;
        if (!takeFields(machine, problem)) {
            dialogs().message(problem);
            return;
        }
        machine.name = freeName(machine.name);
        addMachine(machine);
    });
    connect(DeleteButton, &QPushButton::clicked, this, [this] { deleteMachine(); });
    // `activated` comes only from the user. showFields can therefore set this box without the
    // preset being filled in over the machine's own values.
    connect(PresetBox, &QComboBox::activated, this, [this] { presetChosen(); });
    connect(OkButton, &QPushButton::clicked, this, [this] { save(); });
    // Hiding is enough to drop the edits, because showMachines clears the entries and reads the
    // file again.
    connect(CancelButton, &QPushButton::clicked, this, [this] { hide(); });

    // Every edit shows its effect on the wire at once.
    for (QLineEdit *e : {NameEdit, StartMarkEdit, EndOfBlockEdit, EndMarkEdit, TrailerEdit,
                         FirstLineEdit, ReceiveEndOfBlockEdit, FolderEdit, ExtensionsEdit})
        connect(e, &QLineEdit::textEdited, this, [this] { fieldsEdited(); });
    // The line edits above report typing only, but the signals from here on also come when code
    // sets a value; the Filling test in fieldsEdited keeps those out.
    connect(PortBox, &QComboBox::currentTextChanged, this, [this] { fieldsEdited(); });
    for (QComboBox *b :
         {BaudBox, DataBitsBox, ParityBox, StopBitsBox, HandshakeBox, CodeBox, ProgramEndBox})
        connect(b, &QComboBox::currentIndexChanged, this, [this] { fieldsEdited(); });
    for (QSpinBox *s : {LeaderEdit, TrailerNulsEdit})
        connect(s, &QSpinBox::valueChanged, this, [this] { fieldsEdited(); });
    connect(QuietTimeEdit, &QDoubleSpinBox::valueChanged, this, [this] { fieldsEdited(); });
    for (QCheckBox *c : {WaitForXonBox, BlankEndBox})
        connect(c, &QCheckBox::toggled, this, [this] { fieldsEdited(); });
}

void MachinesWindow::showMachines(const QStringList &ports)
{
    // Clearing the boxes and the list sends change signals while Entries and the list do not
    // match; Filling makes the handlers ignore them.
    Filling = true;
    PortBox->clear();
    PortBox->addItems(ports);
    Entries.clear();
    Deleted.clear();
    List->clear();
    QStringList problems;
    for (const MachineProfile &m : MachineStore::load(IniFile(GetIniFileName()), &problems)) {
        // The section name is kept beside the profile because a renamed machine must still be
        // found under its old section when it is saved.
        Entries.push_back({m, MachineStore::sectionOf(m.name)});
        List->addItem(m.name);
    }
    Filling = false;
    // No entry owns the widgets yet. With an old row left here, choosing the first machine would
    // take the previous showing's fields into a freshly loaded entry.
    Row = -1;
    if (!problems.isEmpty())
        dialogs().message(QStringLiteral("Some machines of the settings file cannot be used"),
                          problems.join(QLatin1Char('\n')));
    List->setCurrentRow(Entries.empty() ? -1 : 0);
    // The cleared list is at row -1 already, so setCurrentRow sends no signal and the fields have
    // to be disabled by a direct call.
    if (Entries.empty())
        rowChosen(-1);
    show();
    raise();
    activateWindow();
}

// Tries the bare base first and then counts from 2: with "Machine" and "machine 2" in Entries it
// gives "Machine 3". Case is ignored, as in the duplicate check of takeFields.
QString MachinesWindow::freeName(const QString &base) const
{
    const auto taken = [this](const QString &name) {
        return std::any_of(Entries.begin(), Entries.end(), [&](const Entry &e) {
            return e.machine.name.compare(name, Qt::CaseInsensitive) == 0;
        });
    };
    QString name = base;
    for (int n = 2; taken(name); ++n)
        name = base + QLatin1Char(' ') + QString::number(n);
    return name;
}

void MachinesWindow::addMachine(const MachineProfile &machine)
{
    // The machine being edited keeps its edits; one that cannot be saved
    // says why first.
    if (Row >= 0) {
        QString problem;
        if (!takeFields(Entries[static_cast<std::size_t>(Row)].machine, problem)) {
            dialogs().message(problem);
            return;
        }
        // The list holds its own copy of the name, which must follow when an edited name is taken.
        List->item(Row)->setText(Entries[static_cast<std::size_t>(Row)].machine.name);
    }
    // The empty section name marks a machine the file does not have yet: save looks for no old
    // section to move, and deleteMachine has none to note.
    Entries.push_back({machine, QString()});
    List->addItem(machine.name);
    // Runs rowChosen, which sets Row and shows the new fields. It reads Entries at that index, so
    // the entry must be in before this line.
    List->setCurrentRow(List->count() - 1);
    NameEdit->setFocus();
    // With the made-up name selected, the first key typed replaces it.
    NameEdit->selectAll();
}

void MachinesWindow::deleteMachine()
{
    if (Row < 0)
        return;
    const int row = Row;
    const QString stored = Entries[static_cast<std::size_t>(row)].stored;
    // The file is not touched yet. The section is only noted for save to erase, so Cancel keeps
    // the machine, and one that was never saved has nothing to note.
    if (!stored.isEmpty())
        Deleted << stored;
    Entries.erase(Entries.begin() + row);
    // No fields are taken from the row that is gone.
    Row = -1;
    delete List->takeItem(row);
    if (Entries.empty())
        rowChosen(-1);
    else
        List->setCurrentRow(std::min(row, static_cast<int>(Entries.size()) - 1));
}

// Leaves one machine and shows another. The fields of the old row are taken first, and if they do
// not pass, the list goes back and Row does not change.
void MachinesWindow::rowChosen(int row)
{
    if (Filling)
        return;
    // Row still names the machine being left. It is -1 after a load or a delete, when the widgets
    // hold nothing that belongs to an entry.
    if (Row >= 0 && Row != row && Row < static_cast<int>(Entries.size())) {
        QString problem;
        auto &entry = Entries[static_cast<std::size_t>(Row)];
        if (!takeFields(entry.machine, problem)) {
            // Back to the machine whose field is wrong, so it can be put
            // right.
            const int back = Row;
            // Without the flag, going back would call this method with row equal to Row: it would
            // skip the taking and show the entry's old values over the very edits the user has to
            // put right.
            Filling = true;
            List->setCurrentRow(back);
            Filling = false;
            dialogs().message(problem);
            return;
        }
        List->item(Row)->setText(entry.machine.name);
    }
    Row = row;
    const bool any = row >= 0;
    // With no machine, only the list, Add, OK and Cancel stay usable. Just the dialog's direct
    // children are switched, since the inner parts of a combo box or spin box follow their parent.
    for (QWidget *w : findChildren<QWidget *>()) {
        if (w != List && w != AddButton && w != OkButton && w != CancelButton &&
            w->parentWidget() == this)
            w->setEnabled(any);
    }
    if (any)
        showFields(Entries[static_cast<std::size_t>(row)].machine);
    else
        Preview->setPlainText(QString());
}

// Fills the widgets from a profile with their signals ignored, then makes the preview once from
// the complete set. It does not touch Entries, so presetChosen can show a profile that is in no
// entry.
void MachinesWindow::showFields(const MachineProfile &m)
{
    Filling = true;
    NameEdit->setText(m.name);
    PortBox->setCurrentText(m.port);
    // findText gives -1 for an unknown name, which becomes the first preset; MatchFixedString
    // ignores case.
    PresetBox->setCurrentIndex(std::max(0, PresetBox->findText(m.preset, Qt::MatchFixedString)));
    BaudBox->setCurrentIndex(BaudBox->findData(m.line.baudOrdinal));
    // This ordinal counts from 1 and the index from 0: 8 data bits are ordinal 4 at index 3.
    // takeFields adds the 1 back.
    DataBitsBox->setCurrentIndex(m.line.dataBitsOrdinal - 1);
    ParityBox->setCurrentIndex(m.line.parityOrdinal);
    StopBitsBox->setCurrentIndex(m.line.stopBitsOrdinal);
    HandshakeBox->setCurrentIndex((m.line.rtsCts ? 1 : 0) + (m.line.xonXoff ? 2 : 0));
    CodeBox->setCurrentIndex(m.code == CharacterCode::Eia ? 1 : 0);
    LeaderEdit->setValue(m.send.leaderNuls);
    // Byte fields are shown in the spelling that WireText::parse reads back in takeFields, so
    // bytes that cannot be typed can still be edited.
    StartMarkEdit->setText(WireText::spelled(m.send.startMark));
    EndOfBlockEdit->setText(WireText::spelled(m.send.endOfBlock));
    EndMarkEdit->setText(WireText::spelled(m.send.endMark));
    TrailerNulsEdit->setValue(m.send.trailerNuls);
    TrailerEdit->setText(WireText::spelled(m.send.trailer));
    WaitForXonBox->setChecked(m.send.waitForXon);
    BlankEndBox->setChecked(m.send.sendBlankEnd);
    FirstLineEdit->setText(m.send.firstLine);
    ReceiveEndOfBlockEdit->setText(WireText::spelled(m.receive.endOfBlock));
    for (int i = 0; i < static_cast<int>(std::size(endChoices)); ++i) {
        if (endChoices[i].end == m.receive.end)
            ProgramEndBox->setCurrentIndex(i);
    }
    QuietTimeEdit->setValue(m.receive.quietSeconds);
    FolderEdit->setText(m.folder);
    ExtensionsEdit->setText(m.extensions.join(QLatin1Char(',')));
    // Must be cleared before the call below, because fieldsEdited returns at once while it is set.
    Filling = false;
    fieldsEdited();
}

// Checks the fields and writes them to `m` only when all of them pass. On false `m` is unchanged
// and `problem` says why; callers pass the stored entry itself and count on that.
bool MachinesWindow::takeFields(MachineProfile &m, QString &problem) const
{
    const QString name = NameEdit->text();
    const QString who = QStringLiteral("machine %1: ").arg(name);
    if (const QString bad = MachineStore::nameProblem(name); !bad.isEmpty()) {
        problem = QStringLiteral("machine '%1': %2").arg(name, bad);
        return false;
    }
    // The machine being edited is left out, or it would clash with its own name. "Mill" and "MILL"
    // count as the same.
    for (int i = 0; i < static_cast<int>(Entries.size()); ++i) {
        if (i != Row && Entries[static_cast<std::size_t>(i)].machine.name.compare(
                            name, Qt::CaseInsensitive) == 0) {
            problem = QStringLiteral("There is a machine %1 already").arg(name);
            return false;
        }
    }
    // Begins as a copy of `m`, so that anything in the profile without a field in this window is
    // carried over.
    MachineProfile taken = m;
    // Each row points into `taken`, so parse writes its bytes in place and a failure halfway
    // spoils only the copy.
    const struct {
        QLineEdit *edit;
        const char *field;
        QByteArray *bytes;
    } sequences[] = {
        {StartMarkEdit, "START MARK", &taken.send.startMark},
        {EndOfBlockEdit, "END OF BLOCK", &taken.send.endOfBlock},
        {EndMarkEdit, "END MARK", &taken.send.endMark},
        {TrailerEdit, "TRAILER", &taken.send.trailer},
        {ReceiveEndOfBlockEdit, "RECEIVE END OF BLOCK", &taken.receive.endOfBlock},
    };
    for (const auto &s : sequences) {
        if (!WireText::parse(s.edit->text(), *s.bytes)) {
            problem = who + QStringLiteral("%1 '%2' is no byte sequence (names such as CR LF "
                                           "ETX, bytes such as 0x1B, or text)")
                                .arg(QLatin1String(s.field), s.edit->text());
            return false;
        }
    }
    // Of the sequences above, only this one is refused for being empty. The receive end of block
    // may be left empty, which its hint explains.
    if (taken.send.endOfBlock.isEmpty()) {
        problem = who + QStringLiteral("END OF BLOCK is empty: every line needs an end");
        return false;
    }
    taken.name = name;
    taken.port = PortBox->currentText().trimmed();
    taken.preset = PresetBox->currentText();
    taken.line.baudOrdinal = BaudBox->currentData().toInt();
    taken.line.dataBitsOrdinal = DataBitsBox->currentIndex() + 1;
    taken.line.parityOrdinal = ParityBox->currentIndex();
    taken.line.stopBitsOrdinal = StopBitsBox->currentIndex();
    // Takes the two flags apart again: index 2, XON-XOFF, gives 2 & 1 = 0 for rtsCts and 2 & 2 =
    // 2, thus true, for xonXoff.
    taken.line.rtsCts = HandshakeBox->currentIndex() & 1;
    taken.line.xonXoff = HandshakeBox->currentIndex() & 2;
    taken.code = CodeBox->currentIndex() == 1 ? CharacterCode::Eia : CharacterCode::Iso;
    taken.send.leaderNuls = LeaderEdit->value();
    taken.send.trailerNuls = TrailerNulsEdit->value();
    taken.send.waitForXon = WaitForXonBox->isChecked();
    taken.send.sendBlankEnd = BlankEndBox->isChecked();
    taken.send.firstLine = FirstLineEdit->text();
    // A combo box with nothing chosen has index -1, which would read before the table.
    taken.receive.end = endChoices[std::max(0, ProgramEndBox->currentIndex())].end;
    taken.receive.quietSeconds = QuietTimeEdit->value();
    taken.folder = FolderEdit->text().trimmed();
    taken.extensions.clear();
    // ".nc, ,.tap" gives .nc and .tap: empty parts are skipped by the split, and a part of blanks
    // only is dropped after trimming.
    for (const QString &e : ExtensionsEdit->text().split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (!e.trimmed().isEmpty())
            taken.extensions << e.trimmed();
    }
    m = taken;
    return true;
}

void MachinesWindow::presetChosen()
{
    if (Row < 0)
        return;
    const std::optional<MachineProfile> preset = ControlPresets::find(PresetBox->currentText());
    // A name that ControlPresets does not find leaves all the fields as they are.
    if (!preset)
        return;
    // The preset fills the line and the framing; what names the machine
    // and where its line and programs are stay the user's.
    MachineProfile filled = *preset;
    filled.name = NameEdit->text();
    filled.port = PortBox->currentText().trimmed();
    filled.folder = FolderEdit->text().trimmed();
    filled.extensions = ExtensionsEdit->text().split(QLatin1Char(','), Qt::SkipEmptyParts);
    // Only the widgets get the preset; the entry follows when takeFields next runs for it.
    // showFields also renews the preview, which is why the preset box needs no connection to
    // fieldsEdited.
    showFields(filled);
}

void MachinesWindow::fieldsEdited()
{
    if (Filling || Row < 0)
        return;
    // A copy, so that edits reach the preview while the entry waits until the row is left or
    // saved.
    MachineProfile machine = Entries[static_cast<std::size_t>(Row)].machine;
    QString problem;
    if (!takeFields(machine, problem)) {
        // While typing, a field is often wrong for a moment, so the reason appears in the preview
        // and not in a message box.
        Preview->setPlainText(problem);
        return;
    }
    // Asked again at each edit, so the preview uses the program that is active now. No callback,
    // or an empty text, leads to the sample.
    const QByteArray active = activeText ? activeText() : QByteArray();
    const QByteArray wire =
        SendFramer::frameText(machine, active.isEmpty() ? sampleProgram : active, problem);
    // A successful takeFields leaves `problem` empty, so any text in it now comes from the
    // framing.
    if (!problem.isEmpty()) {
        Preview->setPlainText(problem);
        return;
    }
    QString shown = readable(wire, kPreviewBytes);
    if (active.isEmpty())
        shown = QStringLiteral("(no editor open: O0001, G0X0, M30)\n") + shown;
    Preview->setPlainText(shown);
}

void MachinesWindow::save()
{
    // Only the shown machine can have edits outside Entries, since the others were taken when
    // their rows were left. If its fields do not pass, nothing is written and the window stays
    // open.
    if (Row >= 0) {
        QString problem;
        auto &entry = Entries[static_cast<std::size_t>(Row)];
        if (!takeFields(entry.machine, problem)) {
            dialogs().message(problem);
            return;
        }
        List->item(Row)->setText(entry.machine.name);
    }
    // Maps a machine's old name to its new one, for onSaved.
    QHash<QString, QString> renamed;
    {
        // The block ends the batch and closes the file object before onSaved is called, so its
        // handler does not run inside an open batch.
        IniWriteBatch together(GetIniFileName());
        IniFile ini(GetIniFileName());
        // Deleted sections go first: a new machine may have taken the name of a deleted one, and
        // erasing later would remove what had just been written for it.
        for (const QString &section : Deleted)
            ini.eraseSection(section);
        for (Entry &e : Entries) {
            const QString section = MachineStore::sectionOf(e.machine.name);
            // A change of case alone, "Mill" to "MILL", is no new name for the callback, though
            // the section is still rewritten below. The length of the section for an empty name is
            // what is cut off the front to get the old machine name.
            if (!e.stored.isEmpty() && e.stored.compare(section, Qt::CaseInsensitive) != 0)
                renamed.insert(e.stored.mid(MachineStore::sectionOf(QString()).size()),
                               e.machine.name);
            // A renamed machine takes the keys of its old section along,
            // the ones kescomm does not know included.
            if (!e.stored.isEmpty() && e.stored != section) {
                // The keys are held in memory because the old section is erased before the new one
                // is written. In the other order, two names that the file takes for the same
                // section would lose everything.
                QList<std::pair<QString, QString>> keys;
                for (const QString &key : ini.readSection(e.stored))
                    keys.append({key, ini.readString(e.stored, key, QString())});
                ini.eraseSection(e.stored);
                for (const auto &[key, value] : keys)
                    ini.writeString(section, key, value);
            }
            // Comes after the keys brought along, so the edited values replace the old ones.
            MachineStore::save(ini, e.machine);
            e.stored = section;
        }
        together.commit();
    }
    Deleted.clear();
    hide();
    // The callback is optional. It gets the machines in list order, with the new ones at the end.
    if (onSaved) {
        std::vector<MachineProfile> machines;
        for (const Entry &e : Entries)
            machines.push_back(e.machine);
        onSaved(machines, renamed);
    }
}

// Turns wire bytes into text for the preview: printable ASCII as it is, a line feed as a visible
// sign plus a real line break, and any other byte by its WireText spelling in angle brackets.
QString MachinesWindow::readable(const QByteArray &wire, qsizetype shown)
{
    QString out;
    const qsizetype n = std::min(wire.size(), shown);
    for (qsizetype i = 0; i < n; ++i) {
        // Made unsigned so that bytes from 0x80 up compare as large values, not as negative ones.
        const auto c = static_cast<unsigned char>(wire[i]);
        if (c == '\n')
            out += QStringLiteral("⏎\n");
        else if (c >= 0x20 && c < 0x7F)
            out += QLatin1Char(static_cast<char>(c));
        else
            out += QLatin1Char('<') + WireText::spelled(QByteArray(1, static_cast<char>(c))) +
                   QLatin1Char('>');
    }
    // A wire of exactly `shown` bytes is complete and gets no ellipsis; one byte more does.
    if (wire.size() > shown)
        out += QStringLiteral("…");
    return out;
}
