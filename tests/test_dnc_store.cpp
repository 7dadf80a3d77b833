// Where the DNC server finds a requested program, what it calls a received
// one, and how it stores it: backups, failed/, and a folder it cannot
// write.
#include "dnc/program_folder.h"
#include "dnc/program_store.h"
#include "dnc/received_name.h"
#include "support/qt_printers.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using testsupport::readFile;
using testsupport::ScopedTempDir;
using testsupport::writeFile;

namespace
{

// Runs the lookup, naming and storing code on real files below a temporary directory, and judges
// it by what comes back and what is left on disk. Lookup fills a folder and asks ProgramFolder for
// names, the ReceivedName test needs only bytes and a fixed time, and Store writes through
// ProgramStore and reads the folder back. This listing is how the Store tests see stray files:
// hidden and system entries are included, while directories such as failed/ are left out. Names
// come sorted, so expected lists must be in that order.
QStringList folderContents(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// A folder of programs, one file holding its own name so a lookup's choice
// shows in its bytes.
class Lookup : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The programs sit one level below the temporary directory, which leaves room beside them
        // for a file that is outside the folder yet reachable by "../".
        folder = dir.filePath(QStringLiteral("mill"));
        QDir().mkpath(folder);
        for (const char *name :
             {"O1234.nc", "bracket", "BRACKET.NC", "Shaft.fnc", "0077", "big.nc"})
            writeFile(folder + '/' + QLatin1String(name), name);
        // Replaces the short file from the loop with 5000 bytes, enough to pass the limit of 4096
        // that FindsTheNameInItsForms sets.
        writeFile(folder + QStringLiteral("/big.nc"), QByteArray(5000, 'X'));
        // The target of escape.nc: a link whose own name is in the folder but whose content is
        // not. inside.nc is the permitted counterpart, with a relative target that resolves within
        // the folder.
        writeFile(dir.filePath(QStringLiteral("secret.nc")), "outside");
        ::symlink(QFile::encodeName(dir.filePath(QStringLiteral("secret.nc"))).constData(),
                  QFile::encodeName(folder + QStringLiteral("/escape.nc")).constData());
        ::symlink("O1234.nc", QFile::encodeName(folder + QStringLiteral("/inside.nc")).constData());
    }

    ScopedTempDir dir;
    QString folder;
};

TEST_F(Lookup, FindsTheNameInItsForms)
{
    // One extension is given with its dot and one without, and both must work: "shaft" has to
    // reach Shaft.fnc through the second. Their order is the order of trying.
    const ProgramFolder programs(folder, {QStringLiteral(".nc"), QStringLiteral("fnc")}, 4096);
    const struct {
        const char *name;
        const char *content; // nullptr: refused
        const char *reason = "";
    } cases[] = {
        {"bracket", "bracket"},       // as it stands, before any extension
        {"BRACKET", "bracket"},       // case folded: the bare file still first
        {"bracket.nc", "BRACKET.NC"}, // as it stands, in another case
        {"shaft", "Shaft.fnc"},       // the second extension
        {"O1234", "O1234.nc"},        // with the first extension
        {"1234", "O1234.nc"},         // its O-number forms
        {"o01234", "O1234.nc"},
        {"O0077", "0077"},      // a number without an extension
        {"inside", "O1234.nc"}, // a link within the folder
        {"O999", nullptr, "is not in"},
        {"big", nullptr, "more than the limit of 4096"},
        {"escape", nullptr, "leads outside the folder"},
        {"../secret.nc", nullptr, "outside the folder"},
        {"sub/O1234.nc", nullptr, "outside the folder"},
        {"sub\\O1234.nc", nullptr, "outside the folder"},
        {"..", nullptr, "outside the folder"},
        {"", nullptr, "empty"},
    };
    for (const auto &c : cases) {
        const ProgramLookup r = programs.find(QString::fromLatin1(c.name));
        if (c.content) {
            EXPECT_TRUE(r.found) << c.name << ": " << r.reason.toStdString();
            // Comparing bytes tells which file was chosen, not just that one was. "BRACKET" could
            // match both bracket and BRACKET.NC, and only the content "bracket" proves that the
            // bare name won.
            EXPECT_EQ(r.bytes, QByteArray(c.content)) << c.name;
        } else {
            EXPECT_FALSE(r.found) << c.name;
            EXPECT_TRUE(r.reason.contains(QLatin1String(c.reason)))
                << c.name << ": " << r.reason.toStdString();
            // A refusal must not hand over a partial program, for instance the first 4096 bytes of
            // big.nc.
            EXPECT_TRUE(r.bytes.isEmpty());
        }
    }
}

TEST_F(Lookup, FolderAndFileProblemsSayWhy)
{
    EXPECT_TRUE(ProgramFolder(dir.filePath(QStringLiteral("gone")), {})
                    .find(QStringLiteral("1"))
                    .reason.contains(QLatin1String("does not exist")));
    // A directory with a program's name counts as no program, so the reason is the same as for a
    // missing file.
    QDir().mkpath(folder + QStringLiteral("/O5.nc"));
    EXPECT_TRUE(ProgramFolder(folder, {QStringLiteral(".nc")})
                    .find(QStringLiteral("O5"))
                    .reason.contains(QLatin1String("is not in")));
    // Opening a pipe for reading normally waits for a writer, and there is none here. The lookup
    // has to come back with a reason instead of hanging.
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder + QStringLiteral("/pipe.nc")).constData(), 0644),
              0);
    const ProgramLookup fifo =
        ProgramFolder(folder, {QStringLiteral(".nc")}).find(QStringLiteral("pipe"));
    EXPECT_FALSE(fifo.found);
    EXPECT_TRUE(fifo.reason.contains(QLatin1String("cannot read"))) << fifo.reason.toStdString();
}

TEST(ReceivedName, FromWhatTheProgramCarries)
{
    // A fixed time makes the fallback name predictable: machine, date and time give "mill
    // 1-20240305-140709.nc".
    const QDateTime now(QDate(2024, 3, 5), QTime(14, 7, 9));
    // Names that bring no extension of their own get the first one, .nc. The siemens and
    // heidenhain rows keep their own type, such as .MPF or .H, and the last check passes an empty
    // list and still expects .nc.
    const QStringList nc{QStringLiteral(".nc"), QStringLiteral(".fnc")};
    const struct {
        const char *what;
        // A QByteArray, not a C string, because some rows start with zero bytes. Those rows give
        // their length explicitly, or the text would end at the first zero.
        QByteArray program;
        // nullptr marks the one row whose expected name is built in the loop: 300 letters are cut
        // to 64 before the extension is added.
        const char *name;
    } cases[] = {
        {"O-number", "%\nO0042 (BRACKET)\nG0 X0\n%\n", "O0042.nc"},
        {"O-number after leader and DC2", QByteArray("\0\0\x12%\r\n", 6) + "o7(X)\r\n", "O7.nc"},
        {"siemens", "%_N_SHAFT123_MPF\n;$PATH=/_N_WKS_DIR/_N_SPIGOT_WPD\nG0\n", "SHAFT123.MPF"},
        {"siemens subprogram", "%_N_POCKET_SPF\nG0\n", "POCKET.SPF"},
        {"heidenhain", QByteArray(50, '\0') + "0 BEGIN PGM 1 MM\r\n1 L X0\r\n", "1.H"},
        {"first comment", "%\n(LEFT BRACKET REV 2)\nG0 X0\n", "LEFT BRACKET REV 2.nc"},
        {"comment with path characters", "(A/B:C*D?E)\n", "A-B-C-D-E.nc"},
        {"comment of dots", "(..)\n(PART 9)\n", "PART 9.nc"},
        {"dots inside a comment", "(REV..2)\n", "REV.-2.nc"},
        {"comment of 300 characters", "(" + QByteArray(300, 'Q') + ")", nullptr},
        {"nothing to go by", "G0 X0\nM30\n", "mill 1-20240305-140709.nc"},
        {"binary", QByteArray("\x01\x02\x03\xff\xfe", 5), "mill 1-20240305-140709.nc"},
    };
    for (const auto &c : cases) {
        const QString name = receivedProgramName(c.program, QStringLiteral("mill 1"), nc, now);
        if (c.name)
            EXPECT_EQ(name, QString::fromLatin1(c.name)) << c.what;
        else
            EXPECT_EQ(name, QString(64, QLatin1Char('Q')) + QStringLiteral(".nc")) << c.what;
        // Ties the two halves together: a name made for a received program must be one that
        // ProgramFolder accepts.
        EXPECT_TRUE(ProgramFolder::nameRefusal(name).isEmpty()) << c.what;
    }
    // A machine name a file cannot hold is made safe too.
    EXPECT_EQ(receivedProgramName("G0\n", QStringLiteral("cell/2"), {}, now),
              QStringLiteral("cell-2-20240305-140709.nc"));
}

class Store : public ::testing::Test
{
protected:
    Store() { QDir().mkpath(folder); }
    ScopedTempDir dir;
    // Initialised from dir, so it must stay declared after it. Both are ready before the
    // constructor body creates the folder.
    QString folder = dir.filePath(QStringLiteral("mill"));
    QString file(const QString &name) const { return folder + '/' + name; }
};

// Store after store of one name: the newest backup is _001, the oldest past
// BACKUPS drops out, and the same content writes nothing.
TEST_F(Store, BackupsRollNewestFirst)
{
    const ProgramStore store(folder, 3);
    // With three backups, v4 leaves v3, v2 and v1 in _001 to _003. Storing v5 then moves v4 into
    // _001 and pushes v1 out.
    const char *sequence[] = {"v1", "v2", "v2", "v3", "v4", "v5"};
    // Only Failed is ruled out, since the second "v2" is not reported as Written.
    for (const char *content : sequence)
        ASSERT_NE(store.store(QStringLiteral("O0042.nc"), content).result,
                  StoreOutcome::Result::Failed);
    EXPECT_EQ(folderContents(folder),
              (QStringList{"O0042.nc", "O0042_001.nc", "O0042_002.nc", "O0042_003.nc"}));
    EXPECT_EQ(readFile(file("O0042.nc")), "v5");
    EXPECT_EQ(readFile(file("O0042_001.nc")), "v4");
    EXPECT_EQ(readFile(file("O0042_002.nc")), "v3");
    EXPECT_EQ(readFile(file("O0042_003.nc")), "v2");

    const StoreOutcome same = store.store(QStringLiteral("O0042.nc"), "v5");
    EXPECT_EQ(same.result, StoreOutcome::Result::Unchanged);
    // Had the equal content been written, v5 would have moved into _001.
    EXPECT_EQ(readFile(file("O0042_001.nc")), "v4");

    const StoreOutcome changed = store.store(QStringLiteral("O0042.nc"), "v6");
    EXPECT_EQ(changed.result, StoreOutcome::Result::Written);
    EXPECT_EQ(changed.backup, file("O0042_001.nc"));
    EXPECT_EQ(readFile(file("O0042_001.nc")), "v5");
}

TEST_F(Store, WithoutBackupsAndWithoutExtension)
{
    // Each call uses a new ProgramStore, so the rolling has to work from the files in the folder.
    // With 0 backups "b" simply replaces "a"; with 1, "c" first backs up "b", then "d" pushes "b"
    // out in favour of "c". Without an extension the number goes at the end of the name.
    ProgramStore(folder, 0).store(QStringLiteral("PART"), "a");
    ProgramStore(folder, 0).store(QStringLiteral("PART"), "b");
    EXPECT_EQ(folderContents(folder), QStringList{"PART"});
    ProgramStore(folder, 1).store(QStringLiteral("PART"), "c");
    ProgramStore(folder, 1).store(QStringLiteral("PART"), "d");
    EXPECT_EQ(folderContents(folder), (QStringList{"PART", "PART_001"}));
    EXPECT_EQ(readFile(file("PART_001")), "c");
}

// A read-only folder (read-only for root too): the store fails with a
// reason and the stored program and its backups stay as they were.
TEST_F(Store, UnwritableFolderLosesNothing)
{
    const ProgramStore store(folder);
    store.store(QStringLiteral("O1.nc"), "good");
    store.store(QStringLiteral("O1.nc"), "better");
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
    // Both stores run while the folder is locked, and their results are checked only after the
    // mode is put back, so no failed check can leave the folder read-only.
    const StoreOutcome r = store.store(QStringLiteral("O1.nc"), "lost?");
    const StoreOutcome f =
        store.storeFailed(QStringLiteral("mill"), "half", QDateTime::currentDateTime());
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    EXPECT_EQ(r.result, StoreOutcome::Result::Failed);
    EXPECT_TRUE(r.error.contains(QLatin1String("read-only"))) << r.error.toStdString();
    EXPECT_EQ(f.result, StoreOutcome::Result::Failed);
    // The full listing also shows that neither attempt left a temporary file behind, a hidden one
    // included.
    EXPECT_EQ(folderContents(folder), (QStringList{"O1.nc", "O1_001.nc"}));
    EXPECT_EQ(readFile(file("O1.nc")), "better");
    EXPECT_EQ(readFile(file("O1_001.nc")), "good");
}

TEST_F(Store, RefusesNamesAndThingsThatAreNoFile)
{
    const ProgramStore store(folder);
    // A directory takes the name O2.nc, so this otherwise valid name cannot be stored as a file.
    QDir().mkpath(file("O2.nc"));
    for (const char *name : {"../O1.nc", "a/b.nc", "", "O2.nc"}) {
        const StoreOutcome r = store.store(QString::fromLatin1(name), "x");
        EXPECT_EQ(r.result, StoreOutcome::Result::Failed) << name;
        EXPECT_FALSE(r.error.isEmpty()) << name;
    }
    // The directory O2.nc is not listed, so empty means that none of the four names produced a
    // file. The next check looks where "../O1.nc" would have landed.
    EXPECT_TRUE(folderContents(folder).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("O1.nc"))));
}

// Unfinished programs: each in failed/ under a name of its own, never over
// another, and never near the good file of the same program.
TEST_F(Store, UnfinishedProgramsGoToFailed)
{
    const ProgramStore store(folder);
    store.store(QStringLiteral("O0042.nc"), "good");
    // Both calls get the same time and machine, which forces a name clash; the second file must
    // then take the suffix -2.
    const QDateTime at(QDate(2024, 3, 5), QTime(14, 7, 9));
    const StoreOutcome a = store.storeFailed(QStringLiteral("mill/1"), "O0042\nhalf", at);
    const StoreOutcome b = store.storeFailed(QStringLiteral("mill/1"), "O0042\nother half", at);
    ASSERT_EQ(a.result, StoreOutcome::Result::Written) << a.error.toStdString();
    ASSERT_EQ(b.result, StoreOutcome::Result::Written) << b.error.toStdString();
    // The -2 file comes first because '-' sorts before '.'. The slash in "mill/1" has become '-',
    // and the O0042 in the content plays no part in the name.
    EXPECT_EQ(
        folderContents(folder + QStringLiteral("/failed")),
        (QStringList{"FAILED_mill-1_20240305-140709-2.nc", "FAILED_mill-1_20240305-140709.nc"}));
    EXPECT_EQ(readFile(a.path), "O0042\nhalf");
    EXPECT_EQ(readFile(b.path), "O0042\nother half");
    EXPECT_EQ(readFile(file("O0042.nc")), "good");
    // No O0042_001.nc either: an unfinished program does not roll the backups of the good one.
    EXPECT_EQ(folderContents(folder), QStringList{"O0042.nc"});
}

} // namespace
