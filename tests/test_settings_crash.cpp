// The program killed (SIGKILL) at a random moment of its shut-down, again and
// again: the settings file is always either the one it started with or the
// one a complete shut-down writes, byte for byte, never a mixture and never
// a broken file. The same for the port settings saved when the setup window
// is closed. KESCOMM_SHUTDOWN_KILLS sets how many kills (30 by default; the
// long run uses 1000).
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <algorithm>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <random>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using testsupport::readFile;
using testsupport::ScopedTempDir;
using testsupport::writeFile;
using Clock = std::chrono::steady_clock;

namespace
{

struct Outcome {
    bool closed = false; // the helper reached its shut-down
    bool killed = false;
    std::chrono::microseconds shutDown{0}; // "closing" to exit, when not killed
};

// Runs the helper in `folder` with `variant`; once it says it is closing
// the main window, kills it after `killAfter` (nothing: lets it finish).
Outcome runProgram(const QString &folder, int variant, const char *mode,
                   std::optional<std::chrono::microseconds> killAfter)
{
    Outcome out;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return out;
    const std::string helper = KESCOMM_TEST_HELPER_DIR "/kescomm_shutdown";
    const std::string arg = std::to_string(variant);
    const QByteArray dir = QFile::encodeName(folder);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDERR_FILENO);
        if (::chdir(dir.constData()) != 0)
            ::_exit(126);
        ::execl(helper.c_str(), helper.c_str(), arg.c_str(), mode, static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return out;
    }
    // Wait (with a deadline) for the line that says the shut-down begins.
    std::string seen;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (seen.find("closing\n") == std::string::npos && Clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buf[64];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        seen.append(buf, static_cast<std::size_t>(n));
    }
    const auto closing = Clock::now();
    out.closed = seen.find("closing\n") != std::string::npos;
    if (out.closed && killAfter) {
        // The kill moment, drawn by the caller: not a wait for anything.
        std::this_thread::sleep_for(*killAfter);
        ::kill(pid, SIGKILL);
    } else if (!out.closed) {
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    out.shutDown = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - closing);
    out.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    ::close(fds[0]);
    if (!killAfter && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        out.closed = false;
    return out;
}

void resetFolder(const QString &folder, const QByteArray &settings)
{
    QDir d(folder);
    d.removeRecursively();
    QDir().mkpath(folder);
    writeFile(folder + QStringLiteral("/kescomm.ini"), settings);
}

int killsWanted()
{
    const char *v = std::getenv("KESCOMM_SHUTDOWN_KILLS");
    const int n = v ? std::atoi(v) : 0;
    return n > 0 ? n : 30;
}

// The moment that writes the settings: the whole shut-down, or closing the
// port setup window.
class SettingsCrash : public testing::TestWithParam<const char *>
{
};

TEST_P(SettingsCrash, KilledWhileSavingLeavesOldOrNewSettings)
{
    const char *mode = GetParam();
    ScopedTempDir base;
    const QString folder = base.filePath(QStringLiteral("run"));
    const QString ini = folder + QStringLiteral("/kescomm.ini");

    // The settings an earlier session left, and what this session's
    // complete shut-down makes of them.
    resetFolder(folder, QByteArray());
    ASSERT_TRUE(runProgram(folder, 0, mode, std::nullopt).closed);
    const QByteArray before = readFile(ini);
    resetFolder(folder, before);
    const Outcome reference = runProgram(folder, 1, mode, std::nullopt);
    ASSERT_TRUE(reference.closed);
    const QByteArray after = readFile(ini);
    ASSERT_NE(before, after) << "the session must change the settings";
    // The same session from the same start writes the same file, or the
    // comparison below would prove nothing.
    resetFolder(folder, before);
    ASSERT_TRUE(runProgram(folder, 1, mode, std::nullopt).closed);
    ASSERT_EQ(readFile(ini), after);

    std::random_device seed;
    std::mt19937 random(seed());
    // The kill moments cover the shut-down as long as it takes: the span
    // shrinks to the shortest one seen, since one slow reference run (a
    // busy machine) would otherwise put most moments after the end.
    long long span = reference.shutDown.count() * 6 / 5 + 1;
    int killed = 0, old = 0, fresh = 0;
    const int runs = killsWanted();
    for (int i = 0; i < runs; ++i) {
        resetFolder(folder, before);
        std::uniform_int_distribution<long long> moment(0, span);
        const Outcome o = runProgram(folder, 1, mode, std::chrono::microseconds(moment(random)));
        ASSERT_TRUE(o.closed) << "run " << i << " did not reach its shut-down";
        killed += o.killed;
        if (!o.killed)
            span = std::min<long long>(span, o.shutDown.count() * 6 / 5 + 1);
        const QByteArray now = readFile(ini);
        old += now == before;
        fresh += now == after;
        ASSERT_TRUE(now == before || now == after)
            << "run " << i << ": the settings file is neither the old nor the new one:\n"
            << now.toStdString();
    }
    std::printf("%s: saving %lld us; %d kills: %d killed in time, %d left the old file, %d the "
                "new one\n",
                mode, static_cast<long long>(reference.shutDown.count()), runs, killed, old, fresh);
    EXPECT_GT(killed, 0) << "no kill landed inside a shut-down";
}

INSTANTIATE_TEST_SUITE_P(Moments, SettingsCrash, testing::Values("shutdown", "setup"),
                         [](const testing::TestParamInfo<const char *> &p) {
                             return std::string(p.param);
                         });

} // namespace
