#pragma once
// A program started by a test with fork() and exec, not QProcess: the
// thread sanitizer follows fork() but not the clone that QProcess uses,
// and loses track of the test's own locks after it. The child ends with
// the test (PR_SET_PDEATHSIG), so a test killed by its time limit leaves
// no server behind.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <chrono>
#include <sys/types.h>

namespace testsupport
{

class ChildProcess
{
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // Starts `program` with its standard error (and, unless `readOutput`,
    // its standard output) on /dev/null; with `readOutput` the output comes
    // through readLine(). Its standard input is a pipe the test holds until
    // closeInput(). False when it cannot be started.
    bool start(const QString &program, const QStringList &arguments, bool readOutput);
    // One line of the child's output, without its line end; empty when
    // none came by the deadline or the child ended.
    QByteArray readLine(std::chrono::milliseconds timeout);
    void closeInput();
    bool running();
    // Sends `signal` and waits up to `timeout` for the end; false when it
    // did not end.
    bool stop(int signal, std::chrono::milliseconds timeout);
    // Waits up to `timeout` for the child to end by itself; its exit
    // status, or -1 when it has not ended (or ended by a signal).
    int finish(std::chrono::milliseconds timeout);
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    QByteArray pending_;
    int exitStatus_ = -1;
};

} // namespace testsupport
