/*
 * Checks how IniFile reads and rewrites settings files, how it parses integers, and what is left
 * on disk when a write fails, is cut short or belongs to an IniWriteBatch. The format rules are
 * rows of a table, run by one parameterized test that compares both the returned text and the
 * bytes of the file. The write tests change file modes and fork children that give up root or are
 * killed while writing. The batch tests run one series of writes with and without a batch and
 * expect the same file from both.
 */
#include "os/app_error.h"
#include "os/ini_file.h"
#include "support/temp_dir.h"
#include "support/wait.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <grp.h>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using testsupport::readFile;
using testsupport::ScopedTempDir;
using testsupport::writeFile;

namespace
{

// One row of the table. Rows are filled in by position, so the order of the fields matters. A last
// field of {} holds no value, which makes the test expect the bytes from before; an empty string
// there would mean an empty file.
struct FormatCase {
    const char *name;
    std::optional<QByteArray> before;         // file content; nothing = no file
    std::function<QString(IniFile &)> action; // what the caller does
    QString result;                           // what it returns ("" for writes)
    std::optional<QByteArray> after;          // the file afterwards; nothing = unchanged
};

// Lets a lambda that picks between two literals return a QString.
QString str(const QString &s)
{
    return s;
}

// The rows that only read come first and end in {}, so a read that touched the file would fail as
// well. The rows that write follow with the exact bytes expected, including untouched lines, blank
// lines and line ends.
const FormatCase formatCases[] = {
    {"reads a value",
     "[A]\nk=v\n",
     [](IniFile &f) { return f.readString("A", "k", "d"); },
     "v",
     {}},
    {"sections and keys ignore case",
     "[Sec]\nKey=v\n",
     [](IniFile &f) { return f.readString("sEC", "kEY", "d"); },
     "v",
     {}},
    {"missing key gives the default",
     "[A]\nk=v\n",
     [](IniFile &f) { return f.readString("A", "x", "d"); },
     "d",
     {}},
    {"missing section gives the default",
     "[A]\nk=v\n",
     [](IniFile &f) { return f.readString("B", "k", "d"); },
     "d",
     {}},
    {"missing file gives the default",
     std::nullopt,
     [](IniFile &f) { return f.readString("A", "k", "d"); },
     "d",
     {}},
    {"blanks around key and value are dropped",
     "[ A ]\n  k =  v w  \n",
     [](IniFile &f) { return f.readString("A", "k", "d"); },
     "v w",
     {}},
    {"an empty value is a value",
     "[A]\nk=\n",
     [](IniFile &f) { return f.readString("A", "k", "d"); },
     "",
     {}},
    {"a value may hold '='",
     "[A]\nk=a=b\n",
     [](IniFile &f) { return f.readString("A", "k", "d"); },
     "a=b",
     {}},
    {"a key of a later section does not leak",
     "[A]\n[B]\nk=v\n",
     [](IniFile &f) { return f.readString("A", "k", "d"); },
     "d",
     {}},
    {"a repeated section is read as one",
     "[A]\na=1\n[B]\n[a]\nk=v\n",
     [](IniFile &f) { return f.readString("A", "k", "d"); },
     "v",
     {}},
    {"comments are not keys",
     "[A]\n;k=v\n",
     [](IniFile &f) { return f.readString("A", ";k", "d"); },
     "d",
     {}},
    {"integer through the file",
     "[A]\nn=$1F\n",
     [](IniFile &f) { return QString::number(f.readInteger("A", "n", -1)); },
     "31",
     {}},
    {"non-numeric integer gives the default",
     "[A]\nn=12abc\n",
     [](IniFile &f) { return QString::number(f.readInteger("A", "n", 8)); },
     "8",
     {}},
    {"boolean: non-zero is true",
     "[A]\nb=2\n",
     [](IniFile &f) { return str(f.readBool("A", "b", false) ? "true" : "false"); },
     "true",
     {}},
    {"boolean: zero is false",
     "[A]\nb=0\n",
     [](IniFile &f) { return str(f.readBool("A", "b", true) ? "true" : "false"); },
     "false",
     {}},
    {"boolean: garbage gives the default",
     "[A]\nb=yes\n",
     [](IniFile &f) { return str(f.readBool("A", "b", true) ? "true" : "false"); },
     "true",
     {}},
    {"keys listed in file order",
     "[A]\nz=1\na=2\n[B]\nq=0\n[A]\nm=3\nZ=4\n",
     [](IniFile &f) { return f.readSection("a").join(','); },
     "z,a,m",
     {}},
    {"listing a missing section is empty",
     "[A]\nz=1\n",
     [](IniFile &f) { return f.readSection("B").join(','); },
     "",
     {}},
    {"sections listed in file order",
     "junk\n[B]\n[A]\n[b]\n",
     [](IniFile &f) { return f.readSections().join(','); },
     "B,A",
     {}},

    {"write replaces the value in place", "[A]\na=1\nb=2\nc=3\n[B]\nb=9\n",
     [](IniFile &f) {
         // Section and key are found without regard to case. The section line stays "[A]", but the
         // key takes the spelling of the write, so "b=2" becomes "B=x" in the same place.
         f.writeString("a", "B", "x");
         return QString();
     },
     "", "[A]\na=1\nB=x\nc=3\n[B]\nb=9\n"},
    {"new key goes to the end of its section", "[A]\na=1\n\n[B]\nc=3\n",
     [](IniFile &f) {
         // The new line follows the last entry, not the blank line, so the gap between the
         // sections stays where it was.
         f.writeString("A", "z", "9");
         return QString();
     },
     "", "[A]\na=1\nz=9\n\n[B]\nc=3\n"},
    {"new section goes to the end of the file", "[A]\na=1\n",
     [](IniFile &f) {
         f.writeString("C", "k", "v");
         return QString();
     },
     "", "[A]\na=1\n[C]\nk=v\n"},
    {"first write creates the file", std::nullopt,
     [](IniFile &f) {
         f.writeString("S", "k", "v");
         return QString();
     },
     "", "[S]\nk=v\n"},
    {"integers are written as decimal", "",
     [](IniFile &f) {
         f.writeInteger("S", "n", -5);
         return QString();
     },
     "", "[S]\nn=-5\n"},
    {"booleans are written as 1 and 0", "",
     [](IniFile &f) {
         f.writeBool("S", "t", true);
         f.writeBool("S", "f", false);
         return QString();
     },
     "", "[S]\nt=1\nf=0\n"},
    {"erasing removes every copy of the section", "[A]\na=1\n[B]\nb=2\n[a]\nc=3\n",
     [](IniFile &f) {
         // "[A]" and "[a]" are one section to the reader, so leaving the second behind would make
         // c=3 reappear under A.
         f.eraseSection("A");
         return QString();
     },
     "", "[B]\nb=2\n"},
    {"comments and stray lines survive a rewrite", "; note\nstray\n[A]\ngarbage\na=1\n",
     [](IniFile &f) {
         // "garbage" has no "=" and so is no key, yet it is written back in its place with the
         // other lines.
         f.writeString("A", "a", "2");
         return QString();
     },
     "", "; note\nstray\n[A]\ngarbage\na=2\n"},
    {"CR LF files stay CR LF", "[A]\r\na=1\r\n",
     [](IniFile &f) {
         // The added line takes over the CR LF of the file instead of mixing in a bare LF.
         f.writeString("A", "b", "2");
         return QString();
     },
     "", "[A]\r\na=1\r\nb=2\r\n"},
    {"a last line without line end is completed", "[A]\na=1",
     [](IniFile &f) {
         // Without the added line end the new entry would run into the old one as "a=1b=2".
         f.writeString("A", "b", "2");
         return QString();
     },
     "", "[A]\na=1\nb=2\n"},
    {"line breaks in a value become blanks", "",
     [](IniFile &f) {
         // A CR LF pair counts as one break and gives one blank: "two", CR LF, "three" becomes
         // "two three".
         f.writeString("A", "k", "one\ntwo\r\nthree\rfour");
         return f.readString("A", "k", "d");
     },
     "one two three four", "[A]\nk=one two three four\n"},
    {"line breaks in section and key become blanks", "",
     [](IniFile &f) {
         // If the break were kept, "[X]" would begin a line and open a section. As a blank it
         // stays inside the key, and reading by the cleaned names finds the value.
         f.writeString("S\nT", "k\r\n[X]", "v");
         return f.readString("S T", "k [X]", "d");
     },
     "v", "[S T]\nk [X]=v\n"},
    {"a name reads back in the form it was written in", "",
     [](IniFile &f) {
         // Reading cleans names just as writing does. Both the raw names and the plain "S" and "k"
         // find the entry, which gives "v" twice.
         f.writeString(" S\n", "k\r\n", "v");
         return f.readString(" S\n", "k\r\n", "d") + f.readString("S", "k", "d");
     },
     "vv", "[S]\nk=v\n"},
    {"8-bit characters at the ends of a value are not blanks", "",
     [](IniFile &f) {
         // NBSP and NEL end the UTF-8 forms of common letters (C3 A0 is
         // "a" with grave accent, C3 85 "A" with ring).
         f.writeString("A", "k", QString::fromLatin1("\xA0x\xC3\xA0"));
         // Unicode counts both characters as white space, so a general trim would shorten these
         // values at both ends. Only the blanks of plain ASCII may be dropped.
         f.writeString("A", "j", QString::fromLatin1("\x85x\xC3\x85"));
         return f.readString("A", "k", "") + f.readString("A", "j", "");
     },
     QString::fromLatin1("\xA0x\xC3\xA0\x85x\xC3\x85"),
     QByteArray("[A]\nk=\xA0x\xC3\xA0\nj=\x85x\xC3\x85\n")},
    {"8-bit text is kept byte for byte", "",
     [](IniFile &f) {
         f.writeString("A", "k", QString::fromLatin1("caf\xE9 \xFF"));
         // Index 3 is the byte E9, or 233. A char may be signed, so the mask removes the sign that
         // widening to int would bring in.
         return QString::number(f.readString("A", "k", "").toLatin1().at(3) & 0xFF);
     },
     "233", QByteArray("[A]\nk=caf\xE9 \xFF\n")},
};

// Carries one row of the table into each run of the test below.
class IniFormat : public testing::TestWithParam<FormatCase>
{
};

TEST_P(IniFormat, Rule)
{
    const FormatCase &c = GetParam();
    ScopedTempDir dir;
    const QString name = dir.filePath("kescomm.ini");
    if (c.before)
        writeFile(name, *c.before);
    IniFile ini(name);
    EXPECT_EQ(c.action(ini), c.result);
    // Without expected bytes the content from before must still be there. With no file before
    // either, an empty array is compared, which is what readFile gives for a missing file.
    const QByteArray expected = c.after ? *c.after : c.before.value_or(QByteArray());
    EXPECT_EQ(readFile(name), expected);
}

INSTANTIATE_TEST_SUITE_P(Format, IniFormat, testing::ValuesIn(formatCases),
                         [](const testing::TestParamInfo<FormatCase> &caseInfo) {
                             std::string n;
                             // Google Test allows only letters, digits and underscores in these
                             // names and needs them unique, so two rows must still differ after
                             // the replacement: "a value may hold '='" becomes
                             // "a_value_may_hold____". The cast is needed because isalnum is
                             // undefined for negative char values.
                             for (const char *c = caseInfo.param.name; *c; ++c)
                                 n += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return n;
                         });

// The default 77 is not the right answer to any row, so it marks a refused text. Hex may use all
// 32 bits, which makes $FFFFFFFF come out as -1, while $100000000 needs a 33rd bit and is refused.
// Decimal must fit the signed range, so 2147483648 is already one too many.
TEST(IniInteger, ParsesDecimalAndHexOnly)
{
    struct {
        const char *text;
        int expected;
    } cases[] = {
        {"42", 42},
        {"-7", -7},
        {"+3", 3},
        {" 9 ", 9},
        {"$1F", 31},
        {"0x1f", 31},
        {"0X10", 16},
        {"-$10", -16},
        {"$FFFFFFFF", -1},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"2147483648", 77},
        {"$100000000", 77},
        {"", 77},
        {"$", 77},
        {"0x", 77},
        {"12abc", 77},
        {"1.5", 77},
        {"--1", 77},
        {"abc", 77},
        {"\xd9\xa3", 77}, // a non-ASCII digit is no digit here
    };
    for (const auto &c : cases)
        EXPECT_EQ(IniFile::parseInteger(QString::fromUtf8(c.text), 77), c.expected) << c.text;
}

TEST(IniWrite, ReadOnlyFileIsNotWrittenEvenByRoot)
{
    ScopedTempDir dir;
    const QString name = dir.filePath("kescomm.ini");
    writeFile(name, "[A]\na=1\n");
    // The system lets root write a file whatever its mode, so for root the refusal has to come
    // from IniFile looking at the mode itself.
    ASSERT_EQ(::chmod(QFile::encodeName(name).constData(), 0444), 0);
    IniFile ini(name);
    try {
        // The value is the one already in the file, so even a write that would change nothing has
        // to fail.
        ini.writeString("A", "a", "1");
        FAIL() << "write to a read-only file succeeded";
    } catch (const AppError &e) {
        EXPECT_EQ(e.message(), "Unable to write to " + name);
        EXPECT_FALSE(e.detail().isEmpty());
    }
    EXPECT_EQ(readFile(name), "[A]\na=1\n");
    // Erasing a section that is not there writes nothing and so cannot fail.
    EXPECT_NO_THROW(ini.eraseSection("Missing"));
    // This section exists, so erasing it needs a write and fails like any other.
    EXPECT_THROW(ini.eraseSection("A"), AppError);
}

TEST(IniWrite, ReadOnlyFolderFailsAndLeavesNoTempFile)
{
    ScopedTempDir dir;
    const QString sub = dir.filePath("ro");
    // Mode 0555 lets the folder be listed but gives nobody write permission, so neither the
    // settings file nor a temporary one may be created in it.
    ASSERT_EQ(::mkdir(QFile::encodeName(sub).constData(), 0555), 0);
    const QString name = sub + "/kescomm.ini";
    EXPECT_THROW(IniFile(name).writeInteger("A", "n", 1), AppError);
    EXPECT_FALSE(QFileInfo::exists(name));
    EXPECT_TRUE(QDir(sub).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    ::chmod(QFile::encodeName(sub).constData(), 0755);
}

// In a folder everybody may write, a settings file that belongs to someone
// else and that this user may not write stays theirs: replacing it through
// a temporary file would work, and would take the file from its owner.
TEST(IniWrite, AFileThisUserMayNotWriteIsLeftAloneInAFolderTheyMayWrite)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make a file of one user and write as another";
    ScopedTempDir dir;
    // Everybody may now enter this folder and create or rename files in it, so the 0644 of the
    // file itself is all that speaks against the write.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);
    const QString name = dir.filePath("kescomm.ini");
    writeFile(name, "[A]\na=1\n");
    ASSERT_EQ(::chmod(QFile::encodeName(name).constData(), 0644), 0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child must leave through _exit on every path. Returning would run the rest of the test a
    // second time and remove the folder the parent still uses. Its exit status is the only result
    // it passes back.
    if (child == 0) {
        // The unprivileged user most systems have.
        const gid_t nogroup = 65534;
        // The groups have to go before the user: once setuid has given up root, the process may no
        // longer change them.
        if (::setgroups(0, nullptr) != 0 || ::setgid(nogroup) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        try {
            IniFile(name).writeString("A", "a", "2");
            ::_exit(1);
        } catch (const AppError &e) {
            ::_exit(e.message() == "Unable to write to " + name && !e.detail().isEmpty() ? 0 : 2);
        }
    }
    int status = -1;
    // Asks again and again without blocking, so a child that hangs cannot hang the test. If time
    // runs out, the child is killed and collected before the assertion leaves the function.
    const bool ended =
        testsupport::waitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; });
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    ASSERT_TRUE(ended);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "1: the file was replaced; 2: another error; 3: no such user";
    EXPECT_EQ(readFile(name), "[A]\na=1\n");
    struct stat st {
    };
    ASSERT_EQ(::stat(QFile::encodeName(name).constData(), &st), 0);
    // A file replaced by the child would belong to user 65534; owner 0 shows that it is still
    // root's own.
    EXPECT_EQ(st.st_uid, 0u);
    // Hidden files are listed as well, so a leftover temporary file would make the count 2.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::System | QDir::Hidden).size(), 1);
}

TEST(IniWrite, KeepsModeAndLinks)
{
    ScopedTempDir dir;
    const QString real = dir.filePath("real.ini");
    const QString link = dir.filePath("kescomm.ini");
    writeFile(real, "[A]\na=1\n");
    // 0640 is not a mode new files usually get, so a replacement that failed to copy the mode
    // would show.
    ASSERT_EQ(::chmod(QFile::encodeName(real).constData(), 0640), 0);
    ASSERT_TRUE(QFile::link(real, link));

    // Written through the link: the file it points to has to change, and the link must not be
    // replaced by a plain file.
    IniFile(link).writeString("A", "a", "2");

    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(readFile(real), "[A]\na=2\n");
    struct stat st {
    };
    ASSERT_EQ(::stat(QFile::encodeName(real).constData(), &st), 0);
    // The mask removes the bits for the file type and keeps the permissions.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // The real file and the link, with no temporary file beside them.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::System).size(), 2);
}

// A writer killed at any moment leaves the old or the new file, never a
// mixture or a truncated one.
TEST(IniWrite, KillDuringWriteLeavesOldOrNewFile)
{
    ScopedTempDir dir;
    const QString name = dir.filePath("kescomm.ini");
    // A long value makes each write take a while, which raises the chance that the kill lands in
    // the middle of one. Both versions have the same length, so a mixture is found by comparing
    // the bytes, not the size.
    const QByteArray first = "[A]\nk=" + QByteArray(200000, 'x') + "\n";
    const QByteArray second = "[A]\nk=" + QByteArray(200000, 'y') + "\n";
    writeFile(name, first);

    for (int round = 0; round < 8; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child writes the two versions in turn, starting with y, and never leaves the loop by
        // itself; the kill is what ends it.
        if (child == 0) {
            IniFile ini(name);
            for (int i = 0;; ++i)
                ini.writeString("A", "k", QString(200000, QLatin1Char(i % 2 ? 'x' : 'y')));
        }
        // Let it get well into its writes, then kill it wherever it is.
        const QByteArray start = readFile(name);
        int changes = 0;
        QByteArray seen = start;
        // Each round waits for one more visible change, from 2 in round 0 to 9 in round 7, so the
        // kills fall at different points. The result is not checked: if time runs out, the child
        // is killed all the same.
        testsupport::waitUntil([&] {
            const QByteArray now = readFile(name);
            if (now != seen) {
                seen = now;
                ++changes;
            }
            return changes >= 2 + round;
        });
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        // Read only after waitpid has collected the child, so no write can still be under way.
        const QByteArray after = readFile(name);
        EXPECT_TRUE(after == first || after == second) << "round " << round << ": " << after.size();
    }
}

// A batch puts a series of writes into the file at once: until then the
// file is untouched, reads see the series, and the result is the file the
// writes would have made one by one.
TEST(IniWriteBatch, PutsAllWritesIntoTheFileAtOnce)
{
    ScopedTempDir dir;
    const QString name = dir.filePath("kescomm.ini");
    const QString oneByOne = dir.filePath("reference.ini");
    const QByteArray start = "[FILE HISTORY]\n/p/a.fnc=2\n/p/b.fnc=1\n[DEFAULT]\nFONT SIZE=8\n";
    writeFile(name, start);
    writeFile(oneByOne, start);
    // One series for both files, so the only difference is the batch. Erasing the history and
    // writing it again must leave the section where the same steps leave it one by one.
    auto session = [](IniFile ini) {
        ini.eraseSection("FILE HISTORY");
        ini.writeInteger("FILE HISTORY", "/p/b.fnc", 2);
        ini.writeInteger("FILE HISTORY", "/p/c.fnc", 1);
        ini.writeInteger("DEFAULT", "FONT SIZE", 12);
        ini.writeString("KesComm", "Top", "30");
    };
    session(IniFile(oneByOne));
    {
        IniWriteBatch batch(name);
        session(IniFile(name));
        EXPECT_EQ(readFile(name), start);
        // A new IniFile object with the same name sees the pending values, so the batch is found
        // by file name and does not belong to one object.
        EXPECT_EQ(IniFile(name).readInteger("DEFAULT", "FONT SIZE", 0), 12);
        EXPECT_EQ(IniFile(name).readSection("FILE HISTORY"), QStringList({"/p/b.fnc", "/p/c.fnc"}));
        batch.commit();
        EXPECT_EQ(readFile(name), readFile(oneByOne));
        // Ended: later writes go straight to the file again.
        IniFile(name).writeString("KesComm", "Left", "5");
        EXPECT_EQ(IniFile(name).readString("KesComm", "Left", ""), "5");
        EXPECT_TRUE(readFile(name).endsWith("Left=5\n"));
    }
    // Other files are not part of the batch.
    {
        // The batch is open for one file while the other is written, and that write must reach the
        // disk at once.
        IniWriteBatch batch(name);
        IniFile(oneByOne).writeString("X", "k", "v");
        EXPECT_TRUE(readFile(oneByOne).endsWith("[X]\nk=v\n"));
    }
}

// A long section (the recent-files list, say) and a batch of many writes
// behave key for key as a short section written one by one: lookups ignore
// case, a known key keeps its place, a new one goes after the last entry and
// before the blank lines, a repeated section is looked through, and a key
// that reads as a section line starts that section.
TEST(IniWriteBatch, LongSectionsKeepTheRulesOfShortOnes)
{
    ScopedTempDir dir;
    QByteArray start = "[Long]\n";
    for (int i = 0; i < 40; ++i)
        start += "Key" + QByteArray::number(i) + "=" + QByteArray::number(i) + "\n";
    // The section returns later in the file under another case and holds one more key, so a lookup
    // must not stop at the first copy.
    start += "\n[Other]\nx=1\n[long]\nextra=e\n";
    auto session = [](IniFile ini) {
        ini.writeString("LONG", "key7", "seven");
        ini.writeString("Long", "Extra", "E");
        ini.writeString("Long", "New", "n");
        ini.writeString("Long", "[Split]", "s");
        ini.writeString("Long", "after", "a");
        ini.writeString("Split]", "y", "why");
    };
    QByteArray expected = "[Long]\n";
    for (int i = 0; i < 40; ++i)
        expected += i == 7 ? QByteArray("key7=seven\n")
                           : "Key" + QByteArray::number(i) + "=" + QByteArray::number(i) + "\n";
    // "New" goes after Key39 and before the blank line. The key "[Split]" makes the line
    // "[Split]=s", which ends the section there, so "after" lands in front of it. The name
    // "Split]" differs from "Split" and gets a section of its own at the end of the file, while
    // "Extra" is replaced where it stood, in the second copy.
    expected += "New=n\nafter=a\n[Split]=s\n\n[Other]\nx=1\n[long]\nExtra=E\n[Split]]\ny=why\n";
    for (const bool batched : {false, true}) {
        const QString name = dir.filePath(batched ? "batched.ini" : "plain.ini");
        writeFile(name, start);
        {
            // Holds a batch only in the second pass. Nothing calls commit here: the batch ends
            // with this block and its writes must be in the file by the comparison that follows,
            // so the block has to close first.
            std::optional<IniWriteBatch> batch;
            if (batched)
                batch.emplace(name);
            session(IniFile(name));
            const IniFile ini(name);
            EXPECT_EQ(ini.readString("long", "KEY39", ""), "39") << batched;
            EXPECT_EQ(ini.readString("Long", "extra", ""), "E") << batched;
            // "[Split]=s" opened an empty section of that name.
            EXPECT_TRUE(ini.sectionExists("split") && ini.readSection("Split").isEmpty())
                << batched;
            // The 40 numbered keys, "New", "after" and "Extra" make 43; "[Split]" counts as a
            // section line and not as a key.
            EXPECT_EQ(ini.readSection("long").size(), 43) << batched;
        }
        EXPECT_EQ(readFile(name).toStdString(), expected.toStdString()) << batched;
    }
}

// A write that cannot reach the file fails at that write, as without a
// batch, so callers stop at the same point; nothing is written at the end.
TEST(IniWriteBatch, UnwritableFileFailsAtTheWrite)
{
    ScopedTempDir dir;
    const QString name = dir.filePath("kescomm.ini");
    writeFile(name, "[A]\nk=1\n");
    ASSERT_EQ(::chmod(QFile::encodeName(name).constData(), 0444), 0);
    IniWriteBatch batch(name);
    try {
        IniFile(name).writeString("A", "k", "2");
        FAIL() << "the write did not fail";
    } catch (const AppError &e) {
        EXPECT_EQ(e.message(), "Unable to write to " + name);
    }
    // The refused value must not linger in the batch, where reads would find it, so the old 1
    // comes back.
    EXPECT_EQ(IniFile(name).readString("A", "k", ""), "1");
    // The failed write left nothing pending, so the commit has nothing to put into the read-only
    // file and must not report the error a second time.
    EXPECT_NO_THROW(batch.commit());
    EXPECT_EQ(readFile(name), "[A]\nk=1\n");
}

} // namespace
