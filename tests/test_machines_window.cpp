// Setup > "Machines...": the machines of the settings file edited as a
// user does, saved through the machine store, and the toolbar's
// drop-down following what was saved.
#include "editor/editor_window.h"
#include "shell/machines_window.h"
#include "support/main_window_fixture.h"
#include "support/named.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <gtest/gtest.h>

using testsupport::MainWindowFixture;
using testsupport::named;

namespace
{

// Drives the machines dialog through its widgets as a user would, then checks the settings file,
// the preview and the toolbar's drop-down. Each test starts the main window, opens the dialog from
// its menu action, changes fields, and ends with OK or Cancel. Widgets are looked up by object
// name at each call, so a field is found again after the dialog is reopened. Where Qt sends a
// signal only for user input, the helpers emit it themselves: activated() for a combo box and
// textEdited() for a line edit, since setCurrentIndex() and setText() do not send them.
class Machines : public MainWindowFixture
{
protected:
    MachinesWindow *openMachines()
    {
        named<QAction>(mainForm(), "Machines1")->trigger();
        auto *window = named<MachinesWindow>(mainForm(), "MachinesDialog");
        EXPECT_TRUE(window->isVisible());
        return window;
    }
    template <typename T> T *field(const char *name) const
    {
        return named<T>(mainForm()->findChild<MachinesWindow *>("MachinesDialog"), name);
    }
    void choosePreset(const QString &preset) const
    {
        auto *box = field<QComboBox>("MachinePreset");
        box->setCurrentIndex(box->findText(preset));
        emit box->activated(box->currentIndex());
    }
    void edit(const char *name, const QString &text) const
    {
        auto *e = field<QLineEdit>(name);
        e->setText(text);
        emit e->textEdited(text);
    }
    QString preview() const { return field<QPlainTextEdit>("MachinePreview")->toPlainText(); }
};

} // namespace

// readable() gets the wire bytes and how many of them to show. With a limit of 3, the four bytes
// NUL NUL O 1 give "<NUL><NUL>O" and an ellipsis for the rest. A line feed shows its sign and also
// breaks the line, while a byte above ASCII appears as hex.
TEST(MachinesPreview, ControlBytesAreNamedAndLineFeedsBreakTheLine)
{
    const struct {
        QByteArray wire;
        qsizetype shown;
        QString readable;
    } cases[] = {
        {"%\nO0001\n%", 100, QStringLiteral("%⏎\nO0001⏎\n%")},
        {"\x12%\r\nM30\r\n\x03", 100, QStringLiteral("<DC2>%<CR>⏎\nM30<CR>⏎\n<ETX>")},
        {QByteArray("\0\0O1", 4), 3, QStringLiteral("<NUL><NUL>O…")},
        {"\x80\xb0", 10, QStringLiteral("<0x80><0xb0>")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MachinesWindow::readable(c.wire, c.shown), c.readable)
            << c.wire.toHex().toStdString();
}

TEST_F(Machines, AddWithAPresetEditAFieldAndSaveToTheSettingsFile)
{
    start();
    // The open program is what the preview frames, so its three lines appear there between the
    // preset's marks.
    mainForm()->documents().CreateMDIChild("prog")->SetText("O0001\rG0X0\rM30\r");
    MachinesWindow *window = openMachines();
    field<QPushButton>("AddMachine")->click();
    edit("MachineName", "Lathe 2");
    choosePreset("haas");
    // The preset filled the fields, which stay editable.
    EXPECT_EQ(field<QComboBox>("MachineBaud")->currentText(), "9600");
    EXPECT_EQ(field<QLineEdit>("MachineEndMark")->text(), "% CR LF");
    EXPECT_EQ(preview(), "%<CR>⏎\nO0001<CR>⏎\nG0X0<CR>⏎\nM30<CR>⏎\n%<CR>⏎\n");
    // Changes the line ends of the program and of the start mark. The end mark keeps its CR,
    // because its own field spells out "% CR LF".
    edit("MachineEndOfBlock", "LF");
    EXPECT_EQ(preview(), "%⏎\nO0001⏎\nG0X0⏎\nM30⏎\n%<CR>⏎\n");
    auto *baud = field<QComboBox>("MachineBaud");
    baud->setCurrentIndex(baud->findText("115200"));
    field<QComboBox>("MachinePort")->setCurrentText("");
    field<QPushButton>("MachinesOk")->click();
    EXPECT_FALSE(window->isVisible());
    const QByteArray ini = settings();
    EXPECT_TRUE(ini.contains("[MACHINE Lathe 2]")) << ini.toStdString();
    EXPECT_TRUE(ini.contains("PRESET=haas"));
    EXPECT_TRUE(ini.contains("BAUD RATE=115200"));
    EXPECT_TRUE(ini.contains("END OF BLOCK=LF\n")) << ini.toStdString();
    // The toolbar offers it at once.
    auto *box = named<QComboBox>(mainForm(), "MachineBox");
    // Index 0 is not a machine, so a saved one is found at 1 or later; findText() gives -1 if it
    // is missing.
    EXPECT_GE(box->findText("Lathe 2"), 1);
}

// Renames one machine and deletes another in a single visit, then saves both with one OK. A rename
// must carry the whole section over, the unknown OPERATOR key included, and not leave the old
// section behind.
TEST_F(Machines, RenameKeepsUnknownKeysAndDeleteRemovesTheSection)
{
    writeSettings("[MACHINE Mill]\nPORT=/dev/ttyS0\nPRESET=fanuc\nOPERATOR=Jo\n"
                  "[MACHINE Old]\nPRESET=fadal\n[DEFAULT]\nMACHINE=Mill\n");
    start();
    openMachines();
    auto *list = field<QListWidget>("MachineList");
    ASSERT_EQ(list->count(), 2);
    list->setCurrentRow(0);
    edit("MachineName", "Mill 1");
    // Moving to another row must not lose the new name just typed for the first one.
    list->setCurrentRow(1);
    field<QPushButton>("DeleteMachine")->click();
    field<QPushButton>("MachinesOk")->click();
    const QByteArray ini = settings();
    EXPECT_TRUE(ini.contains("[MACHINE Mill 1]")) << ini.toStdString();
    EXPECT_TRUE(ini.contains("OPERATOR=Jo"));
    EXPECT_TRUE(ini.contains("PORT=/dev/ttyS0"));
    EXPECT_FALSE(ini.contains("[MACHINE Mill]\n"));
    EXPECT_FALSE(ini.contains("[MACHINE Old]"));
    // The drop-down lists the machines as saved.
    auto *box = named<QComboBox>(mainForm(), "MachineBox");
    // Two entries: the one at index 0 that is no machine, and the renamed mill.
    ASSERT_EQ(box->count(), 2);
    EXPECT_EQ(box->itemText(1), "Mill 1");
    // The machine chosen before the rename stays chosen under its new name,
    // and the settings file keeps that choice.
    EXPECT_EQ(box->currentText(), "Mill 1");
    EXPECT_TRUE(settings().contains("MACHINE=Mill 1")) << settings().toStdString();
}

// Puts one bad value at a time into a good machine. The preview names the problem while typing, OK
// shows one message with the same words, and the settings file stays byte for byte as it was. A
// name of one space counts as no name.
TEST_F(Machines, AFieldThatCannotBeIsNamedAndNothingIsSaved)
{
    writeSettings("[MACHINE Mill]\nPRESET=fanuc\n");
    start();
    openMachines();
    const QByteArray before = settings();
    struct Case {
        const char *field;
        const char *text;
        const char *said;
    } cases[] = {
        {"MachineEndMark", "% 0xZZ", "END MARK"},
        {"MachineName", " ", "needs a name"},
        {"MachineEndOfBlock", "", "END OF BLOCK"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.field);
        dialogs.shown.clear();
        edit(c.field, c.text);
        EXPECT_TRUE(preview().contains(c.said)) << preview().toStdString();
        field<QPushButton>("MachinesOk")->click();
        ASSERT_EQ(dialogs.texts("message").size(), 1);
        EXPECT_TRUE(dialogs.texts("message")[0].contains(c.said));
        EXPECT_EQ(settings(), before);
        // Cancel drops the bad value, so the reopened dialog starts the next case from the saved
        // machine with only one field wrong.
        field<QPushButton>("MachinesCancel")->click();
        openMachines();
    }
}
