// Which machines of a settings file the DNC server serves, and the line
// each one it refuses gets: a broken machine is left out with a reason that
// names it, and the machines beside it are served as if it were not there.
#include "dnc/served_machine.h"
#include "os/ini_file.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

using testsupport::writeFile;

namespace
{

// Writes settings files into a temporary folder, runs loadServedMachines on them and checks which
// machines come back and what is said of the others. section() builds the text of one machine, the
// tests join several into a file, and load() turns the outcome into a Served that can be compared.
// The fixture creates real folders and a link first, because the checks under test look at the
// file system. One test walks a table of broken settings. The other takes permissions away and,
// when run as root, loads in a forked child that reports through a pipe.
struct Served {
    QStringList names;
    QStringList problems;
};

Served load(const QString &settings)
{
    Served out;
    // The IniFile is a temporary that is gone after this statement, so the machines returned must
    // not refer to it.
    const std::vector<ServedMachine> machines = loadServedMachines(IniFile(settings), out.problems);
    for (const ServedMachine &m : machines)
        out.names << m.profile.name;
    return out;
}

// One machine's section, served on `port` from `folder`; `extra` adds keys
// or replaces these, one a line.
QByteArray section(const QString &name, const QString &port, const QString &folder,
                   const QString &extra = QString())
{
    QStringList lines = {"PORT=" + port, "FOLDER=" + folder, QStringLiteral("DNC=both")};
    for (const QString &line : extra.split('\n', Qt::SkipEmptyParts)) {
        // The key keeps its '=' so that only a whole key matches. "DNC=off" gives "DNC=" and
        // replaces "DNC=both"; "RECEIVE FOLDER=/x" starts no line here, so it is appended and
        // FOLDER stays.
        const QString key = line.section('=', 0, 0) + '=';
        const auto same = std::find_if(lines.begin(), lines.end(),
                                       [&](const QString &l) { return l.startsWith(key); });
        // Replacing keeps each key once in the section, so no case depends on how a repeated key
        // is read.
        if (same != lines.end())
            *same = line;
        else
            lines << line;
    }
    return ("[MACHINE " + name + "]\n" + lines.join('\n') + "\n\n").toUtf8();
}

class ServedMachines : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Without a valid folder path() would build paths from the file system's root. A fatal
        // failure here also keeps the test body from running.
        ASSERT_TRUE(dir_.isValid());
        QDir().mkpath(folder("mill"));
        QDir().mkpath(folder("lathe"));
        QDir().mkpath(folder("grinder"));
        // A plain file stands in for the device. It has to exist for the link below to resolve;
        // the other line-* ports are never created.
        writeFile(path("line-a"), "");
        // The target is relative, so it resolves beside the link itself, inside dir_.
        ASSERT_EQ(::symlink("line-a", QFile::encodeName(path("by-id-a")).constData()), 0);
    }
    QString path(const QString &name) const { return dir_.path() + '/' + name; }
    QString folder(const QString &machine) const { return path("nc/" + machine); }
    QString settings() const { return path("kescomm.ini"); }

    QTemporaryDir dir_;
};

// Each case: the machines of a file, one of them (or two) broken. The
// healthy ones are served in file order; each broken one that asks to be
// served gets exactly one line, holding every fragment listed for it.
TEST_F(ServedMachines, BrokenMachinesAreRefusedOneLineEachAndTheOthersServed)
{
    // Mill and Grinder go before and after the broken machine in most cases, so a refusal that
    // stopped the load or spilled over to a neighbour would show.
    const QString mill = section("Mill", path("line-m"), folder("mill"));
    const QString grinder = section("Grinder", path("line-g"), folder("grinder"));
    // An empty port or folder means the healthy default, so an empty FOLDER can't be asked for
    // through `where`; that case passes "FOLDER=" as an extra key instead.
    const auto lathe = [&](const QString &extra, const QString &port = QString(),
                           const QString &where = QString()) {
        return QString::fromUtf8(section("Lathe", port.isEmpty() ? path("line-l") : port,
                                         where.isEmpty() ? folder("lathe") : where, extra));
    };
    struct Case {
        const char *what;
        QString text;
        QStringList served;
        // One entry for each line expected, so its size is also the exact number of problems;
        // empty means silence.
        std::vector<QStringList> refusals; // the fragments of each line
    };
    const std::vector<Case> cases = {
        {"all healthy", mill + lathe({}) + grinder, {"Mill", "Lathe", "Grinder"}, {}},
        {"two machines on one port",
         mill + lathe({}, path("line-m")) + grinder,
         {"Mill", "Grinder"},
         {{"Lathe: not served", "port " + path("line-m") + " is already another machine's"}}},
        {"one device under two names: the link and its target",
         section("Mill", path("line-a"), folder("mill")) + lathe({}, path("by-id-a")) + grinder,
         {"Mill", "Grinder"},
         {{"Lathe: not served", "is already another machine's"}}},
        {"the port of a refused machine is free for the next",
         section("Mill", path("line-a"), path("nc/gone")) + lathe({}, path("line-a")) + grinder,
         {"Lathe", "Grinder"},
         {{"Mill: not served", "FOLDER " + path("nc/gone") + " is not a folder"}}},
        {"a FOLDER that does not exist",
         mill + lathe({}, {}, path("nc/gone")) + grinder,
         {"Mill", "Grinder"},
         {{"Lathe: not served", "FOLDER " + path("nc/gone") + " is not a folder"}}},
        {"a FOLDER that is a file",
         mill + lathe({}, {}, path("line-a")) + grinder,
         {"Mill", "Grinder"},
         {{"Lathe: not served", "is not a folder"}}},
        {"no FOLDER",
         mill + lathe("FOLDER=") + grinder,
         {"Mill", "Grinder"},
         {{"Lathe: not served", "no FOLDER"}}},
        {"a RECEIVE FOLDER that does not exist",
         mill + lathe("RECEIVE FOLDER=" + path("nc/gone")) + grinder,
         {"Mill", "Grinder"},
         {{"Lathe: not served", "RECEIVE FOLDER " + path("nc/gone") + " is not a folder"}}},
        {"DNC with a bad value",
         mill + lathe("DNC=sometimes") + grinder,
         {"Mill", "Grinder"},
         {{"Lathe: DNC 'sometimes' is none of request, receive, both, off"}}},
        {"DNC off: left out without a word",
         mill + lathe("DNC=off") + grinder,
         {"Mill", "Grinder"},
         {}},
        {"a preset that does not exist",
         mill + lathe("PRESET=nosuch") + grinder,
         {"Mill", "Grinder"},
         {{"Lathe", "PRESET", "nosuch"}}},
        {"a profile field out of range",
         mill + lathe("BAUD RATE=12345") + grinder,
         {"Mill", "Grinder"},
         {{"Lathe", "BAUD RATE"}}},
        {"a broken profile with DNC off says nothing",
         mill + lathe("PRESET=nosuch\nDNC=off") + grinder,
         {"Mill", "Grinder"},
         {}},
        {"two broken machines whose names share a beginning",
         section("Lathe", path("line-l"), folder("lathe"), "PRESET=nosuch") +
             section("Lathe 2", path("line-2"), folder("lathe"), "PRESET=other") + grinder,
         {"Grinder"},
         {{"Lathe", "nosuch"}, {"Lathe 2", "other"}}},
        {"REQUEST DELAY not a number",
         mill + lathe("REQUEST DELAY=soon") + grinder,
         {"Mill", "Grinder"},
         {{"Lathe: not served", "REQUEST DELAY 'soon' is not a number from 0 to 600000"}}},
        {"BACKUPS out of range",
         mill + lathe("BACKUPS=-1") + grinder,
         {"Mill", "Grinder"},
         {{"Lathe: not served", "BACKUPS '-1'"}}},
        {"REPLY not a flag",
         mill + lathe("REPLY=maybe") + grinder,
         {"Mill", "Grinder"},
         {{"Lathe: not served", "REPLY 'maybe' is not 1 or 0"}}},
        {"a REQUEST PATTERN that is no regular expression",
         mill + lathe("REQUEST PATTERN=(REQ ([0-9]+)") + grinder,
         {"Mill", "Grinder"},
         {{"Lathe: not served"}}},
        {"a PORT that names nothing",
         mill + lathe({}, "nowhere") + grinder,
         {"Mill", "Grinder"},
         {{"Lathe: not served", "PORT 'nowhere'"}}},
        {"several faults of one machine in its one line",
         mill + lathe("REPLY=maybe", {}, path("nc/gone")) + grinder,
         {"Mill", "Grinder"},
         {{"Lathe: not served", "REPLY 'maybe'", "FOLDER " + path("nc/gone")}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one settings path and the folders made by SetUp, which no case changes.
        writeFile(settings(), c.text.toUtf8());
        const Served got = load(settings());
        EXPECT_EQ(got.names, c.served);
        // The count catches surplus lines, which the search for fragments below would not notice.
        EXPECT_EQ(got.problems.size(), qsizetype(c.refusals.size()))
            << got.problems.join('\n').toStdString();
        for (const QStringList &fragments : c.refusals) {
            qsizetype matching = 0;
            for (const QString &line : got.problems) {
                bool all = true;
                for (const QString &f : fragments)
                    all = all && line.contains(f);
                // A line counts only if it holds all the fragments. "Lathe" alone is also found in
                // the line of "Lathe 2"; "nosuch" beside it tells the two apart.
                matching += all ? 1 : 0;
            }
            // 0 means the reason is missing or spread over several lines, 2 that it was given
            // twice.
            EXPECT_EQ(matching, 1) << fragments.join(" / ").toStdString() << " in\n"
                                   << got.problems.join('\n').toStdString();
        }
    }
}

// A program folder the server's user cannot read is refused at the start,
// not found out at the first request. The service runs as its own user;
// as root, which reads every folder, the load is tried as nobody.
TEST_F(ServedMachines, FolderTheServerCannotUseIsRefused)
{
    // QTemporaryDir makes its folder for the owner alone, so another user could not even reach the
    // settings file inside it.
    ASSERT_EQ(::chmod(QFile::encodeName(dir_.path()).constData(), 0755), 0);
    QDir().mkpath(folder("locked"));
    QDir().mkpath(folder("readonly"));
    ::chmod(QFile::encodeName(path("nc")).constData(), 0755);
    ::chmod(QFile::encodeName(folder("mill")).constData(), 0777);
    ::chmod(QFile::encodeName(folder("lathe")).constData(), 0777);
    ::chmod(QFile::encodeName(folder("grinder")).constData(), 0777);
    ASSERT_EQ(::chmod(QFile::encodeName(folder("locked")).constData(), 0), 0);
    // Can be listed and entered but not written, which is fine for sending and not for receiving.
    ASSERT_EQ(::chmod(QFile::encodeName(folder("readonly")).constData(), 0555), 0);
    writeFile(
        settings(),
        section("Mill", path("line-m"), folder("mill")) +
            section("Lathe", path("line-l"), folder("locked")) +
            // Requests only: a folder it cannot write is enough.
            section("Grinder", path("line-g"), folder("readonly"), "DNC=request") +
            // Receives into a folder it cannot write.
            section("Saw", path("line-s"), folder("mill"), "RECEIVE FOLDER=" + folder("readonly")));
    ::chmod(QFile::encodeName(settings()).constData(), 0644);

    Served got;
    // Root passes the mode bits, so a load as root would find the locked folder readable.
    if (::geteuid() != 0) {
        got = load(settings());
    } else {
        // The child reports the names served, a line "--", then the problems.
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        // The child works on a copy of the memory, so its result can come back only through the
        // pipe.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(out[0]);
            // The group goes first: once the user is no longer root, the process may not change
            // its group.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(3);
            const Served s = load(settings());
            const QByteArray text =
                (s.names.join('\n') + "\n--\n" + s.problems.join('\n')).toUtf8();
            // A short write counts as failure. The child leaves by _exit, so it neither runs on
            // into the other tests nor destroys its copy of dir_, which would delete the folder
            // under the parent.
            const bool written = ::write(out[1], text.constData(), text.size()) == text.size();
            ::_exit(written ? 0 : 4);
        }
        ::close(out[1]);
        QByteArray text;
        char buffer[4096];
        // read returns 0 only when no write end is open, hence the parent closes its own first.
        // Reading comes before waitpid so that a child with a full pipe can't block for ever.
        for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, n);
        ::close(out[0]);
        int status = -1;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // The raw status is printed: exit code 3, user not changed, shows as 768 on Linux, and 4,
        // the failed write, as 1024.
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        const QStringList parts = QString::fromUtf8(text).split(QStringLiteral("\n--\n"));
        ASSERT_EQ(parts.size(), 2) << text.toStdString();
        // With no machine served the first part is an empty string, which a plain split would turn
        // into one empty name.
        got.names = parts[0].split('\n', Qt::SkipEmptyParts);
        got.problems = parts[1].split('\n', Qt::SkipEmptyParts);
    }
    ::chmod(QFile::encodeName(folder("locked")).constData(), 0755);
    ::chmod(QFile::encodeName(folder("readonly")).constData(), 0755);

    EXPECT_EQ(got.names, QStringList({"Mill", "Grinder"})) << got.problems.join('\n').toStdString();
    // Fatal, since the checks below index both lines.
    ASSERT_EQ(got.problems.size(), 2) << got.problems.join('\n').toStdString();
    // The problems are expected in file order, Lathe before Saw.
    EXPECT_TRUE(got.problems[0].startsWith("Lathe: not served") &&
                got.problems[0].contains("FOLDER " + folder("locked") + " cannot be read"))
        << got.problems[0].toStdString();
    // Saw's FOLDER is the mill's good one, so the line has to blame RECEIVE FOLDER.
    EXPECT_TRUE(got.problems[1].startsWith("Saw: not served") &&
                got.problems[1].contains("RECEIVE FOLDER: the folder " + folder("readonly") +
                                         " is read-only"))
        << got.problems[1].toStdString();
}

} // namespace
