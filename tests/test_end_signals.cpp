// The program ended by a signal (a kill, Ctrl+C, a closed terminal, a
// logout) ends the way its close box ends it, without questions: exit
// status 0, settings and window places written, and the text of changed
// editors kept in recovery files that the next start offers to open.
#include "os/ini_file.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using testsupport::readFile;
using testsupport::ScopedTempDir;
using testsupport::writeFile;
using Clock = std::chrono::steady_clock;

namespace
{

// The helper program running in a folder, its output read through a pipe.
class Helper
{
public:
    Helper(const QString &folder, std::vector<std::string> args)
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        const std::string helper = KESCOMM_TEST_HELPER_DIR "/kescomm_session";
        const QByteArray dir = QFile::encodeName(folder);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], STDOUT_FILENO);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDERR_FILENO);
            if (::chdir(dir.constData()) != 0)
                ::_exit(126);
            std::vector<char *> argv{const_cast<char *>(helper.c_str())};
            for (std::string &a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(helper.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        out_ = fds[0];
    }
    ~Helper()
    {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            wait();
        }
        if (out_ >= 0)
            ::close(out_);
    }

    // Reads output until `line` has been printed (or the program ended, or
    // the deadline passed); true when it was.
    bool waitFor(const std::string &line, std::chrono::seconds deadline = std::chrono::seconds(30))
    {
        const auto end = Clock::now() + deadline;
        while (output_.find(line + "\n") == std::string::npos && Clock::now() < end) {
            if (!readSome(100))
                break;
        }
        return output_.find(line + "\n") != std::string::npos;
    }

    void signal(int number) { ::kill(pid_, number); }

    // Waits (with a deadline) for the end of its output, then for the
    // process; the exit status as waitpid gives it, -1 when it hangs.
    int wait(std::chrono::seconds deadline = std::chrono::seconds(30))
    {
        const auto end = Clock::now() + deadline;
        while (Clock::now() < end && readSome(100)) {
        }
        if (Clock::now() >= end)
            ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        exited_ = true;
        return Clock::now() >= end ? -1 : status;
    }

    const std::string &output() const { return output_; }

private:
    // False at the end of the output.
    bool readSome(int timeoutMs)
    {
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return true;
        char buf[4096];
        const ssize_t n = ::read(out_, buf, sizeof buf);
        if (n <= 0)
            return false;
        output_.append(buf, size_t(n));
        return true;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    bool exited_ = false;
    std::string output_;
};

class EndSignals : public ::testing::Test
{
protected:
    EndSignals() : folder(QDir(dir.path()).canonicalPath())
    {
        writeFile(path("kescomm.ini"), "[DEFAULT]\r\nFONT SIZE=8\r\n");
        writeFile(path("kept.fnc"), "N5\r\n");
    }
    QString path(const QString &name) const { return folder + "/" + name; }

    // Runs the helper's "edit" session and ends it with `number`.
    void endSessionWith(int number)
    {
        Helper program(folder, {"edit"});
        ASSERT_TRUE(program.waitFor("ready"));
        program.signal(number);
        const int status = program.wait();
        ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }

    // The recovery index as caption -> text of the kept file.
    std::map<QString, QByteArray> kept() const
    {
        std::map<QString, QByteArray> out;
        const QList<QByteArray> lines = readFile(path("kescomm.recovery")).split('\n');
        for (const QByteArray &line : lines) {
            const QList<QByteArray> fields = line.split('\t');
            if (fields.size() < 2)
                continue;
            out[QString::fromUtf8(QByteArray::fromPercentEncoding(fields[1]))] =
                readFile(path(QString::fromUtf8(fields[0])));
        }
        return out;
    }

    ScopedTempDir dir;
    QString folder;
};

const std::map<QString, QByteArray> keptText{
    {"UNKNOWN3", "N1 G00\r\nN2 X5\r\n"},
    // The line still waiting for its line end is kept as well.
    {"RS232 Receive", "N7\r\nN8\r\n"},
};

class EachSignal : public EndSignals, public ::testing::WithParamInterface<int>
{
};

TEST_P(EachSignal, EndsInOrderWritingSettingsAndKeepingChangedText)
{
    endSessionWith(GetParam());
    const IniFile ini(path("kescomm.ini"));
    EXPECT_EQ(ini.readInteger("DEFAULT", "FONT SIZE", 0), 12);
    EXPECT_EQ(ini.readInteger("KesComm", "Left", 0), 50);
    EXPECT_EQ(ini.readInteger("KesComm", "Width", 0), 700);
    EXPECT_TRUE(ini.sectionExists("COMSETTINGS"));
    EXPECT_EQ(kept(), keptText);
    // The unchanged file is neither kept nor touched.
    EXPECT_EQ(readFile(path("kept.fnc")), "N5\r\n");
}

INSTANTIATE_TEST_SUITE_P(Signals, EachSignal, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int> &p) {
                             return std::string(p.param == SIGTERM  ? "SIGTERM"
                                                : p.param == SIGINT ? "SIGINT"
                                                                    : "SIGHUP");
                         });

TEST_F(EndSignals, ASignalWhileAQuestionIsOpenEndsWithoutIt)
{
    Helper program(folder, {"asking"});
    ASSERT_TRUE(program.waitFor("asking"));
    program.signal(SIGTERM);
    const int status = program.wait();
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(kept(), keptText);
    EXPECT_EQ(IniFile(path("kescomm.ini")).readInteger("DEFAULT", "FONT SIZE", 0), 12);
}

// Killed outright (no signal handler runs), the program has kept the
// changed text by its periodic save; the recovered text keeps its files,
// so the run that recovers it can crash as well and lose nothing.
TEST_F(EndSignals, AKillLosesNoTextAndNeitherDoesASecondOne)
{
    {
        Helper program(folder, {"typing"});
        ASSERT_TRUE(program.waitFor("kept"));
        program.signal(SIGKILL);
        program.wait();
    }
    EXPECT_EQ(kept(), keptText);
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        Helper program(folder, {"recover", "yes"});
        ASSERT_TRUE(program.waitFor("done"));
        const std::string &out = program.output();
        EXPECT_NE(out.find("editor\tUNKNOWN3\t1\tN1 G00\\rN2 X5\\r\n"), std::string::npos) << out;
        EXPECT_NE(out.find("editor\tRS232 Receive\t1\tN7\\rN8\\r\n"), std::string::npos) << out;
        EXPECT_EQ(kept(), keptText);
    }
}

struct OfferCase {
    const char *answer;
    bool opened;    // the kept text is in editor windows
    bool filesLeft; // the recovery files are still there
};

class NextStart : public EndSignals, public ::testing::WithParamInterface<OfferCase>
{
};

TEST_P(NextStart, OffersTheKeptText)
{
    endSessionWith(SIGTERM);
    ASSERT_EQ(kept().size(), 2u);
    const QStringList files = QDir(folder).entryList({"kescomm.recover*"}, QDir::Files);

    Helper program(folder, {"recover", GetParam().answer});
    ASSERT_TRUE(program.waitFor("done"));
    const std::string &out = program.output();
    EXPECT_NE(out.find("question\tThe program was ended with text not saved in 2 window(s)"),
              std::string::npos)
        << out;
    const bool shown = out.find("editor\tUNKNOWN3\t1\tN1 G00\\rN2 X5\\r\n") != std::string::npos &&
                       out.find("editor\tRS232 Receive\t1\tN7\\rN8\\r\n") != std::string::npos;
    EXPECT_EQ(shown, GetParam().opened) << out;
    EXPECT_EQ(QDir(folder).entryList({"kescomm.recover*"}, QDir::Files),
              GetParam().filesLeft ? files : QStringList());
}

INSTANTIATE_TEST_SUITE_P(Answers, NextStart,
                         // Opened text keeps its files until it is saved or
                         // discarded: the helper ends as a crash would.
                         ::testing::Values(OfferCase{"yes", true, true},
                                           OfferCase{"no", false, false},
                                           OfferCase{"cancel", false, true}),
                         [](const ::testing::TestParamInfo<OfferCase> &p) {
                             return std::string(p.param.answer);
                         });

} // namespace
