/*
 * Starts a child with posix_spawn, its input from /dev/null and its output appended to a log, and
 * collects its exit status once. pid_ and exited_ together say whether there is a child to signal
 * or wait for. Once a wait has collected it, exited_ stops further signals, since the system may
 * give the pid to another process.
 */
#include "support/spawned_program.h"

#include "support/wait.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace testsupport
{

SpawnedProgram::SpawnedProgram(std::vector<std::string> args, const QString &log,
                               const std::vector<std::string> &env)
{
    start(std::move(args), log, env);
}

SpawnedProgram::~SpawnedProgram()
{
    kill(SIGKILL);
}

void SpawnedProgram::start(std::vector<std::string> args, const QString &log,
                           const std::vector<std::string> &env)
{
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envText;
    for (char **e = environ; *e; ++e)
        envText.emplace_back(*e);
    // The list is complete before the pointers below are taken, because growing the vector could
    // move the strings they point to.
    envText.insert(envText.end(), env.begin(), env.end());
    std::vector<char *> envp;
    for (std::string &e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string path = log.toStdString();
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, path.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    exited_ = false;
    status_ = -1;
    // posix_spawn does not search PATH, so the first argument must be a path to the program. After
    // a failure, the -1 keeps running() false.
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
}

void SpawnedProgram::signal(int number) const
{
    if (running())
        ::kill(pid_, number);
}

int SpawnedProgram::waitForExit(std::chrono::milliseconds timeout)
{
    if (!running())
        return status_;
    int s = 0;
    // WNOHANG makes waitpid return 0 while the child runs, so a timeout leaves it running and a
    // later call can wait again.
    if (!waitUntil([&] { return ::waitpid(pid_, &s, WNOHANG) == pid_; }, timeout))
        return -1;
    exited_ = true;
    // An exit code of 3 gives 3; an end by SIGKILL, signal 9, gives 128 + 9 = 137.
    status_ = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
    return status_;
}

void SpawnedProgram::kill(int number)
{
    if (!running())
        return;
    ::kill(pid_, number);
    int s = 0;
    ::waitpid(pid_, &s, 0);
    exited_ = true;
    status_ = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
}

} // namespace testsupport
