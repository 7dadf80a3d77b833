#pragma once
// One kescomm-vcnc process playing a control, in a temporary folder of its
// own: its line is the link ./line (a port opens it like a device), its
// programs are in ./programs, commands go through ./commands, and its
// events are in ./events.log. Ended (SIGTERM, then SIGKILL) with the
// object.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <sys/types.h>

namespace testsupport
{

class VcncMachine
{
public:
    // `program` is the built kescomm-vcnc; `prepare` may put files into the
    // programs folder before the start. Throws std::runtime_error when it
    // cannot be started.
    VcncMachine(const QString &program, const QStringList &arguments,
                const std::function<void(const QString &programsDir)> &prepare = {});
    ~VcncMachine();
    VcncMachine(const VcncMachine &) = delete;
    VcncMachine &operator=(const VcncMachine &) = delete;

    QString linkPath() const { return dir_.filePath(QStringLiteral("line")); }
    QString programsDir() const { return dir_.filePath(QStringLiteral("programs")); }

    // Until it says it is ready and its line is there.
    bool waitReady() const;
    void command(const QByteArray &text) const;
    QString events() const;
    bool sawEvent(const QString &text) const { return events().contains(text); }
    // Until the n-th program is stored (the file is in place by then).
    bool waitStored(int n, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    QStringList stored() const;
    QByteArray storedFile(const QString &name) const;

private:
    QTemporaryDir dir_;
    pid_t pid_ = -1;
};

} // namespace testsupport
