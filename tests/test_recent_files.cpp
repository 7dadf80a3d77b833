// The recent-files list: its order and size rules, the submenu it builds and
// its "FILE HISTORY" section, including names the settings file cannot hold
// as they are.
#include "os/ini_file.h"
#include "shell/recent_files.h"
#include "support/qt_printers.h"
#include "support/temp_dir.h"

#include <QAction>
#include <QMenu>
#include <QObject>
#include <gtest/gtest.h>

using namespace testsupport;

namespace
{

class RecentFileListTest : public ::testing::Test
{
protected:
    RecentFileListTest() : history(&owner) {}

    QString ini() const { return dir.filePath("kescomm.ini"); }

    QStringList captions() const
    {
        QStringList out;
        for (QAction *a : menu.actions())
            out << a->text();
        return out;
    }

    QStringList shownFiles() const
    {
        QStringList out;
        for (QAction *a : menu.actions())
            out << RecentFileList::FileNameOf(a);
        return out;
    }

    ScopedTempDir dir;
    QObject owner;
    QMenu menu;
    RecentFileList history;
};

const QString A = QStringLiteral("C:\\P\\A.FNC");
const QString B = QStringLiteral("C:\\P\\B.FNL");
const QString C = QStringLiteral("C:\\P\\C.FNC");
const QString D = QStringLiteral("C:\\P\\D.FNC");

TEST_F(RecentFileListTest, LoadsOldestFirstAndShowsNewestFirst)
{
    writeFile(ini(), "[FILE HISTORY]\r\nC:\\P\\A.FNC=3\r\nC:\\P\\B.FNL=2\r\nC:\\P\\C.FNC=1\r\n");
    history.Size = 10;
    EXPECT_TRUE(history.LoadHistory(ini(), &menu));
    EXPECT_EQ(history.Entries(), (QStringList{A, B, C}));
    EXPECT_EQ(captions(), (QStringList{C, B, A}));
}

TEST_F(RecentFileListTest, LoadingUsesKeyOrderNotValues)
{
    writeFile(ini(), "[FILE HISTORY]\r\nC:\\P\\A.FNC=1\r\nC:\\P\\B.FNL=7\r\n");
    history.Size = 10;
    history.LoadHistory(ini(), &menu);
    EXPECT_EQ(history.Entries(), (QStringList{A, B}));
}

TEST_F(RecentFileListTest, AddingBeyondSizeDropsTheOldestAndSaveRanksFromTheNewest)
{
    writeFile(ini(), "[FILE HISTORY]\r\nC:\\P\\A.FNC=3\r\nC:\\P\\B.FNL=2\r\nC:\\P\\C.FNC=1\r\n");
    history.Size = 3;
    history.LoadHistory(ini(), &menu);
    history.AddFile(D);
    EXPECT_EQ(captions(), (QStringList{D, C, B}));
    history.SaveHistory(ini());
    const IniFile file(ini());
    EXPECT_EQ(file.readSection("FILE HISTORY"), (QStringList{B, C, D}));
    EXPECT_EQ(file.readInteger("FILE HISTORY", B, 0), 3);
    EXPECT_EQ(file.readInteger("FILE HISTORY", C, 0), 2);
    EXPECT_EQ(file.readInteger("FILE HISTORY", D, 0), 1);
}

TEST_F(RecentFileListTest, MissingFileOrSectionGivesAnEmptySubmenu)
{
    history.Size = 10;
    history.LoadHistory(ini(), &menu);
    EXPECT_TRUE(history.Entries().isEmpty());
    EXPECT_TRUE(menu.actions().isEmpty());
    writeFile(ini(), "[DEFAULT]\r\nFONT SIZE=8\r\n");
    history.LoadHistory(ini(), &menu);
    EXPECT_TRUE(menu.actions().isEmpty());
}

TEST_F(RecentFileListTest, DuplicateShowsTwiceUntilSavedThenOnceAtItsFirstPlace)
{
    history.Size = 10;
    history.LoadHistory(ini(), &menu);
    for (const QString &f : {A, B, A})
        history.AddFile(f);
    EXPECT_EQ(captions(), (QStringList{A, B, A}));
    history.SaveHistory(ini());
    history.LoadHistory(ini(), &menu);
    EXPECT_EQ(history.Entries(), (QStringList{A, B}));
    EXPECT_EQ(captions(), (QStringList{B, A}));
}

TEST_F(RecentFileListTest, LongListIsKeptWholeAndShownUpToSize)
{
    QByteArray section = "[FILE HISTORY]\r\n";
    QStringList names;
    for (int i = 1; i <= 15; ++i) {
        names << QString("/parts/P%1.fnc").arg(i);
        section += names.last().toLatin1() + "=" + QByteArray::number(16 - i) + "\r\n";
    }
    writeFile(ini(), section);
    history.Size = 10;
    history.LoadHistory(ini(), &menu);
    EXPECT_EQ(history.Entries().size(), 15);
    EXPECT_EQ(shownFiles().size(), 10);
    EXPECT_EQ(shownFiles().first(), names.last());
    EXPECT_EQ(shownFiles().last(), names.at(5));

    history.SaveHistory(ini());
    EXPECT_EQ(IniFile(ini()).readSection("FILE HISTORY"), names);
    history.AddFile("/parts/NEW.fnc");
    EXPECT_EQ(history.Entries().size(), 15);
    EXPECT_EQ(history.Entries().first(), names.at(1));
}

TEST_F(RecentFileListTest, ZeroOrNegativeSizeKeepsTheSubmenuEmpty)
{
    for (int size : {0, -3}) {
        history.Size = size;
        history.LoadHistory(ini(), &menu);
        history.AddFile(A);
        EXPECT_TRUE(history.Entries().isEmpty()) << size;
        EXPECT_TRUE(menu.actions().isEmpty()) << size;
    }
}

TEST_F(RecentFileListTest, LetterCaseMakesTwoEntriesButOneKey)
{
    history.Size = 10;
    history.LoadHistory(ini(), &menu);
    history.AddFile("C:\\P\\a.fnc");
    history.AddFile("C:\\P\\A.FNC");
    EXPECT_EQ(history.Entries().size(), 2);
    history.SaveHistory(ini());
    const IniFile file(ini());
    const QStringList keys = file.readSection("FILE HISTORY");
    ASSERT_EQ(keys.size(), 1);
    EXPECT_EQ(keys.first().compare("C:\\P\\a.fnc", Qt::CaseInsensitive), 0);
    EXPECT_EQ(file.readInteger("FILE HISTORY", "C:\\P\\a.fnc", 0), 1);
}

// Names the settings file cannot hold as keys survive a save and a load
// exactly, and neither break the file nor disturb the other entries.
TEST_F(RecentFileListTest, AwkwardNamesRoundTripAndLeaveOtherEntriesAlone)
{
    const QStringList awkward = {
        "/parts/a=b.fnc",
        "/parts/x==.fnc",
        "/parts/two\nlines.fnc",
        "/parts/cr\rlf\r\n.fnc",
        "/parts/100%.fnc",
        "/parts/%41.fnc",
        "[section].fnc",
        ";comment.fnc",
        " leading blank.fnc",
        "trailing blank.fnc ",
        "/parts/R&D.fnc",
        QString::fromUtf8("/parts/Fräs=teil.fnc"),
        // Beyond the settings file's 8 bits: other scripts, and a character
        // outside the basic plane.
        QString::fromUtf8("/parts/Łódź/wałek.fnc"),
        QString::fromUtf8("/parts/工件.fnc"),
        QString::fromUtf8("/parts/\U0001F527.fnc"),
    };
    history.Size = 100;
    history.LoadHistory(ini(), &menu);
    history.AddFile(A);
    for (const QString &name : awkward)
        history.AddFile(name);
    history.AddFile(B);
    history.SaveHistory(ini());

    // One line per entry: nothing started a line of its own.
    const QList<QByteArray> lines = readFile(ini()).trimmed().split('\n');
    EXPECT_EQ(lines.size(), 1 + 1 + awkward.size() + 1);

    RecentFileList again(&owner);
    again.Size = 100;
    QMenu otherMenu;
    again.LoadHistory(ini(), &otherMenu);
    EXPECT_EQ(again.Entries(), QStringList{A} + awkward + QStringList{B});
    for (const QString &name : awkward)
        EXPECT_EQ(RecentFileList::FileNameOfKey(RecentFileList::KeyOf(name)), name);
    // Plain names are stored as they are.
    EXPECT_EQ(RecentFileList::KeyOf(A), A);
}

TEST_F(RecentFileListTest, EntryCaptionIsTheNameExactlyAndClickNamesTheEntry)
{
    history.Size = 10;
    history.LoadHistory(ini(), &menu);
    history.AddFile("/parts/R&D.fnc");
    ASSERT_EQ(menu.actions().size(), 1);
    QAction *entry = menu.actions().first();
    // "&&" shows one "&" and makes no accelerator.
    EXPECT_EQ(entry->text(), "/parts/R&&D.fnc");
    EXPECT_EQ(entry->iconText(), "/parts/R&D.fnc");

    QObject *sender = nullptr;
    history.OnClick = [&](QObject *s) { sender = s; };
    entry->trigger();
    EXPECT_EQ(sender, entry);
    EXPECT_EQ(RecentFileList::FileNameOf(sender), "/parts/R&D.fnc");
}

TEST_F(RecentFileListTest, RebuildReplacesTheSubmenuEntries)
{
    history.Size = 10;
    history.LoadHistory(ini(), &menu);
    history.AddFile(A);
    QPointer<QAction> first = menu.actions().first();
    history.AddFile(B);
    EXPECT_EQ(captions(), (QStringList{B, A}));
    EXPECT_FALSE(menu.actions().contains(first.data()));
}

} // namespace
