#pragma once
// Network serial port servers started by a test, each in front of ptys on
// free local ports: ser2net with a configuration of the test's own, and
// pyserial's RFC 2217 PortManager (tests/support/rfc2217_server.py). Both
// are stopped by their pid when the object goes.
#include "child_process.h"

#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <vector>

namespace testsupport
{

class ServerProcess
{
public:
    struct Line {
        QString device; // the pty's tty side
        bool rfc2217 = true;
    };

    // Whether the server's program is installed (scripts/install-deps.sh
    // installs both).
    static bool ser2netAvailable();
    static bool pyserialAvailable();

    // Starts ser2net with one connection per line; throws
    // std::runtime_error when it does not come up listening. `bulk` gives
    // it 64 KiB buffers and no character delay (its defaults suit a real
    // UART, not a benchmark on a pty).
    static std::unique_ptr<ServerProcess> ser2net(const std::vector<Line> &lines,
                                                  bool bulk = false);
    // Starts the pyserial server in front of `device`.
    static std::unique_ptr<ServerProcess> pyserial(const QString &device);

    ~ServerProcess();
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    // rfc2217://127.0.0.1:PORT or tcp://... of line `i`.
    QString address(std::size_t i = 0) const { return addresses_.at(i); }
    qint64 pid() const { return process_.pid(); }
    // Kills the server at once (SIGKILL), as a crash or power cut would.
    void kill();

private:
    ServerProcess() = default;
    ChildProcess process_;
    QStringList addresses_;
    QString configFile_;
};

// Whether something listens on 127.0.0.1:port (from /proc/net/tcp, so no
// connection is made to find out).
bool listening(std::uint16_t port);

} // namespace testsupport
