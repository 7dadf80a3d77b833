/*
 * Starts a program with fork() and execv() and keeps three things about it: its pid, the write end
 * of its input pipe and, if asked for, the read end of its output pipe. The child is reaped in
 * running(); finish() and stop() call it every 2 ms until the child is gone or their time is up.
 * Output is collected in pending_ and handed out line by line.
 */
#include "child_process.h"
#include "deadline.h"

#include <QFile>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace testsupport
{

ChildProcess::~ChildProcess()
{
    // Asks politely first: SIGKILL follows only if the child is still there 5 seconds after
    // SIGTERM.
    if (running() && !stop(SIGTERM, std::chrono::seconds(5)))
        stop(SIGKILL, std::chrono::seconds(5));
    closeInput();
    if (output_ >= 0)
        ::close(output_);
}

bool ChildProcess::start(const QString &program, const QStringList &arguments, bool readOutput)
{
    // Everything the child needs is made before the fork: after it, only
    // calls that are safe in a copy of a threaded process.
    const QByteArray path = QFile::encodeName(program);
    std::vector<QByteArray> args{path};
    for (const QString &a : arguments)
        args.push_back(QFile::encodeName(a));
    // These pointers lead into the arrays held by args, so args must stay alive and unchanged
    // until the fork.
    std::vector<char *> argv;
    for (QByteArray &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int in[2], out[2] = {-1, -1};
    // Close-on-exec keeps the original pipe ends out of the new program; the copies made by dup2()
    // stay open. A child that kept in[1] would never see the end of its input after closeInput().
    if (::pipe2(in, O_CLOEXEC) != 0)
        return false;
    if (readOutput && ::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return false;
    }
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A parent that died before prctl() took effect sends no death signal any more; the
        // changed parent pid gives that away.
        if (::getppid() != parent)
            ::_exit(127);
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(readOutput ? out[1] : devNull, STDOUT_FILENO);
        ::dup2(devNull, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    if (devNull >= 0)
        ::close(devNull);
    // While this process held the write end, reading would never report the end of the output.
    if (readOutput)
        ::close(out[1]);
    if (pid < 0) {
        ::close(in[1]);
        if (readOutput)
            ::close(out[0]);
        return false;
    }
    pid_ = pid;
    input_ = in[1];
    output_ = readOutput ? out[0] : -1;
    return true;
}

QByteArray ChildProcess::readLine(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (output_ >= 0) {
        const qsizetype end = pending_.indexOf('\n');
        // With "ready\nmo" pending, "ready" is returned and "mo" waits for the rest of its line.
        if (end >= 0) {
            const QByteArray line = pending_.left(end);
            pending_.remove(0, end + 1);
            return line;
        }
        pollfd p{output_, POLLIN, 0};
        const int ms = remainingMs(deadline);
        if (::poll(&p, 1, ms) <= 0 && ms == 0)
            return {};
        char buffer[256];
        const ssize_t n = ::read(output_, buffer, sizeof buffer);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
            return {};
        if (n > 0)
            pending_.append(buffer, n);
    }
    return {};
}

void ChildProcess::closeInput()
{
    if (input_ >= 0) {
        ::close(input_);
        input_ = -1;
    }
}

bool ChildProcess::running()
{
    if (pid_ <= 0)
        return false;
    int status = 0;
    // Without blocking, this gives the pid once, when the child has ended. Clearing pid_ then
    // keeps a later kill() from hitting a process that got the same number. Exit code 3 is kept as
    // 3, an end by signal as -1.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return false;
    }
    return true;
}

int ChildProcess::finish(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running()) {
        if (remainingMs(deadline) == 0)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return exitStatus_;
}

bool ChildProcess::stop(int signal, std::chrono::milliseconds timeout)
{
    // A child that has already ended, or was never started, counts as stopped.
    if (!running())
        return true;
    ::kill(pid_, signal);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running()) {
        if (remainingMs(deadline) == 0)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace testsupport
