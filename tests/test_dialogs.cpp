#include "doubles/scripted_dialogs.h"
#include "ui/qt_dialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

TEST(QtNameFilters, ConvertsDescriptionPatternPairs)
{
    // The description keeps its own parentheses and the pattern is added in a second pair. "*.*"
    // becomes "*", since in Qt it would miss names without a dot.
    EXPECT_EQ(qtNameFilters("Mill Files (*.fnc)|*.fnc|Lathe Files (*.fnl)|*.fnl|Robot Files "
                            "(*.rob)|*.rob|All Files (*.*)|*.*"),
              (QStringList{"Mill Files (*.fnc) (*.fnc)", "Lathe Files (*.fnl) (*.fnl)",
                           "Robot Files (*.rob) (*.rob)", "All Files (*.*) (*)"}));
    // Semicolons become single blanks, and an empty pattern matches all files.
    EXPECT_EQ(qtNameFilters("Programs|*.fnc;*.FNL; *.rob|Log|"),
              (QStringList{"Programs (*.fnc *.FNL *.rob)", "Log (*)"}));
    EXPECT_TRUE(qtNameFilters("").isEmpty());
    EXPECT_TRUE(qtNameFilters("Description without pattern").isEmpty());
}

TEST(ScriptedDialogs, AnswersInOrderThenCancels)
{
    ScriptedDialogs boxes;
    // Two answers serve three questions, so the third gets Cancel. The third file dialog likewise
    // finds its queue empty.
    boxes.answers = {DialogAnswer::Yes, DialogAnswer::Ok};
    boxes.fileNames = {QString("/a.fnc"), std::nullopt};
    int seenWhileShown = 0;
    boxes.whileShown = [&](const ScriptedDialogs::Shown &) { ++seenWhileShown; };

    Dialogs &d = dialogs();
    EXPECT_EQ(d.confirmYesNoCancel("Save ?"), DialogAnswer::Yes);
    EXPECT_EQ(d.confirmOkCancel("Send ?"), DialogAnswer::Ok);
    EXPECT_EQ(d.confirmOkCancel("Send ?"), DialogAnswer::Cancel);
    EXPECT_EQ(d.openFileName({"Open", "", "", "/tmp", ""}), std::optional<QString>("/a.fnc"));
    EXPECT_EQ(d.saveFileName({"Save As", "", "", "", ""}), std::nullopt);
    EXPECT_EQ(d.openFileName({"Open", "", "", "", ""}), std::nullopt);
    d.message("Please open a file to send !");

    EXPECT_EQ(seenWhileShown, 7);
    EXPECT_EQ(boxes.texts("okcancel"), (QStringList{"Send ?", "Send ?"}));
    EXPECT_EQ(boxes.texts("message"), QStringList{"Please open a file to send !"});
    // Index 3 is the first file dialog, after three confirmations.
    EXPECT_EQ(boxes.shown[3].options.initialDir, "/tmp");
}

TEST(ScriptedDialogs, RestoresThePreviousDialogs)
{
    Dialogs *real = &dialogs();
    {
        ScriptedDialogs outer;
        {
            ScriptedDialogs inner;
            EXPECT_EQ(&dialogs(), &inner);
        }
        EXPECT_EQ(&dialogs(), &outer);
    }
    EXPECT_EQ(&dialogs(), real);
}

// The real confirmation box: closing it by its frame counts as Cancel.
TEST(QtDialogs, ClosingAConfirmationBoxIsCancel)
{
    QtDialogs real;
    QTimer closer;
    // The confirmation calls block, so a repeating timer closes the box from inside their event
    // loop. One timer serves both boxes, and a tick with no box open does nothing.
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
            box->close();
    });
    closer.start(10);
    EXPECT_EQ(real.confirmYesNoCancel("Save changes ?"), DialogAnswer::Cancel);
    EXPECT_EQ(real.confirmOkCancel("Send next line ?"), DialogAnswer::Cancel);
}
