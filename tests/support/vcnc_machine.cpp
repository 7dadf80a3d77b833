/*
 * Runs a virtual control as a child process whose files all lie in one temporary folder. The
 * constructor fills that folder and spawns the process with its output going to a log, and the
 * destructor ends and reaps it. In between, the two sides meet only through files: commands are
 * written to one path, while the waiting methods reread the whole log until the expected text is
 * there. Call waitReady() before using the line.
 */
#include "support/vcnc_machine.h"

#include "support/wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char **environ;

namespace testsupport
{

VcncMachine::VcncMachine(const QString &program, const QStringList &arguments,
                         const std::function<void(const QString &)> &prepare)
{
    if (!dir_.isValid())
        throw std::runtime_error("no temporary folder for kescomm-vcnc");
    QDir().mkpath(programsDir());
    if (prepare)
        prepare(programsDir());
    std::vector<std::string> args = {program.toStdString(),
                                     "--link",
                                     linkPath().toStdString(),
                                     "--dir",
                                     programsDir().toStdString(),
                                     "--commands",
                                     dir_.filePath(QStringLiteral("commands")).toStdString(),
                                     "--name",
                                     "testmill"};
    for (const QString &a : arguments)
        args.push_back(a.toStdString());
    // These pointers refer into the strings of args, so args must be complete by now: a later
    // push_back could move the strings and leave the pointers dangling.
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = dir_.filePath(QStringLiteral("events.log")).toStdString();
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Must follow the open of stdout: stderr then shares its file offset, so neither stream
    // overwrites the other in the log.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("cannot start " + args[0]);
}

VcncMachine::~VcncMachine()
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    // WNOHANG gives 0 while the child still runs, and its pid once it is reaped. The wait lasts up
    // to waitUntil's default of 10 seconds; dir_ is removed only after this body, when the process
    // is gone.
    if (!waitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; })) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
    }
}

bool VcncMachine::waitReady() const
{
    return waitUntil(
        [&] { return sawEvent(QStringLiteral("ready:")) && QFileInfo::exists(linkPath()); });
}

void VcncMachine::command(const QByteArray &text) const
{
    QFile fifo(dir_.filePath(QStringLiteral("commands")));
    if (!fifo.open(QIODevice::WriteOnly) || fifo.write(text + "\n") != text.size() + 1)
        throw std::runtime_error("cannot give kescomm-vcnc a command");
}

QString VcncMachine::events() const
{
    QFile file(dir_.filePath(QStringLiteral("events.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()) : QString();
}

bool VcncMachine::waitStored(int n, std::chrono::milliseconds timeout) const
{
    // Counts from the start of the log, so n is a running total: after one stored program, wait
    // for 2 to see the next. The text relies on the --name given in the constructor.
    return waitUntil([&] { return events().count(QStringLiteral("testmill: stored ")) >= n; },
                     timeout);
}

QStringList VcncMachine::stored() const
{
    return QDir(programsDir()).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
}

QByteArray VcncMachine::storedFile(const QString &name) const
{
    QFile file(programsDir() + QLatin1Char('/') + name);
    // A file that cannot be opened reads the same as an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace testsupport
