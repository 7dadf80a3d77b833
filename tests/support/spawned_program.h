#pragma once
// A program a test starts beside itself (a server, a virtual control), its
// standard output and error appended to a log file the test reads, killed
// when the test lets go of it.
#include <QString>

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport
{

class SpawnedProgram
{
public:
    SpawnedProgram() = default;
    // `env` entries ("NAME=value") come on top of the test's environment.
    SpawnedProgram(std::vector<std::string> args, const QString &log,
                   const std::vector<std::string> &env = {});
    ~SpawnedProgram();
    SpawnedProgram(const SpawnedProgram &) = delete;
    SpawnedProgram &operator=(const SpawnedProgram &) = delete;

    void start(std::vector<std::string> args, const QString &log,
               const std::vector<std::string> &env = {});
    bool running() const { return pid_ > 0 && !exited_; }
    pid_t pid() const { return pid_; }
    void signal(int number) const;
    // The exit status (128 + the signal when a signal ended it), or -1 when
    // it had not ended by the deadline.
    int waitForExit(std::chrono::milliseconds timeout);
    // Sends `number` and waits for the end, however long it takes.
    void kill(int number);

private:
    pid_t pid_ = -1;
    bool exited_ = true;
    int status_ = -1;
};

} // namespace testsupport
