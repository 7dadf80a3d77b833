/*
 * Runs real serial port servers as child processes and gives tests their addresses. The two
 * factories differ in how they learn the port: ser2net is given unused ports and the kernel's
 * socket tables are polled until it listens on them, while the pyserial script chooses its own and
 * prints it. The destructor ends the process and removes the configuration file, also when a
 * factory gives up halfway.
 */
#include "server_process.h"

#include "fake_port_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <signal.h>
#include <stdexcept>
#include <thread>

namespace testsupport
{

namespace
{

const QString kSer2net = QStringLiteral("/usr/sbin/ser2net");
const QString kPython = QStringLiteral("/usr/bin/python3");

QString scriptPath()
{
    // The source folder comes from the environment; when it is unset the path begins at /tests.
    return qEnvironmentVariable("KESCOMM_TEST_SOURCE_DIR") +
           QStringLiteral("/tests/support/rfc2217_server.py");
}

bool waitListening(const std::vector<std::uint16_t> &ports, ChildProcess &process,
                   std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // A server that has ended will not come up, so this returns early and ser2net() can try
        // other ports.
        if (!process.running())
            return false;
        // Every port must be listening in the same pass.
        bool all = true;
        for (std::uint16_t p : ports)
            all = all && listening(p);
        if (all)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

} // namespace

bool listening(std::uint16_t port)
{
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        // Skips a table that is absent, as tcp6 is on a system without IPv6.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // The kernel writes a port as four upper-case hex digits after a colon, so port 80 is
        // looked up as ":0050".
        const QByteArray want = ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
        for (const QByteArray &line : file.readAll().split('\n')) {
            // Folding the padding into single spaces puts the local address at index 1 and the
            // state at index 3.
            const QList<QByteArray> f = line.simplified().split(' ');
            // sl local_address rem_address st ...; 0A is LISTEN
            if (f.size() > 3 && f[1].endsWith(want) && f[3] == "0A")
                return true;
        }
    }
    return false;
}

bool ServerProcess::ser2netAvailable()
{
    return QFileInfo(kSer2net).isExecutable();
}

bool ServerProcess::pyserialAvailable()
{
    if (!QFileInfo(kPython).isExecutable())
        return false;
    ChildProcess probe;
    // The import is the check: python exits with 0 only if the module loads.
    return probe.start(kPython, {QStringLiteral("-c"), QStringLiteral("import serial.rfc2217")},
                       /*readOutput=*/false) &&
           probe.finish(std::chrono::seconds(30)) == 0;
}

std::unique_ptr<ServerProcess> ServerProcess::ser2net(const std::vector<Line> &lines, bool bulk)
{
    // A free port can be taken by another test between the look and
    // ser2net's bind; then ser2net ends and the next ports are tried.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Uses new because the private constructor is out of reach for std::make_unique. A failed
        // attempt destroys this object, which stops its ser2net before the next one starts.
        std::unique_ptr<ServerProcess> server(new ServerProcess);
        std::vector<std::uint16_t> ports;
        QByteArray yaml = "%YAML 1.1\n---\n";
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::uint16_t port = unusedLocalPort();
            ports.push_back(port);
            // With telnet(rfc2217) a client can change the line settings over the connection;
            // plain tcp carries only the data.
            const QByteArray accepter = lines[i].rfc2217 ? "telnet(rfc2217),tcp" : "tcp";
            yaml += "connection: &con" + QByteArray::number(i) + "\n" + "  accepter: " + accepter +
                    ",127.0.0.1," + QByteArray::number(port) + "\n" + "  connector: serialdev," +
                    QFile::encodeName(lines[i].device) + ",9600n81,local\n" +
                    "  options:\n    kickolduser: true\n";
            if (bulk) {
                yaml += "    chardelay: false\n    dev-to-net-bufsize: 65536\n"
                        "    net-to-dev-bufsize: 65536\n";
            }
            // Added in the order of lines, so address(i) belongs to lines[i].
            server->addresses_ << (lines[i].rfc2217 ? QStringLiteral("rfc2217://127.0.0.1:")
                                                    : QStringLiteral("tcp://127.0.0.1:")) +
                                      QString::number(port);
        }
        QTemporaryFile config(QDir::tempPath() + QStringLiteral("/kescomm-ser2net-XXXXXX.yaml"));
        // ser2net opens the file by name after this local object is gone, so removal is left to
        // the ServerProcess destructor.
        config.setAutoRemove(false);
        if (!config.open())
            throw std::runtime_error("cannot write the ser2net configuration");
        config.write(yaml);
        // Flushes the text, so that ser2net reads a complete file.
        config.close();
        server->configFile_ = config.fileName();
        // -n keeps ser2net in the foreground, so the child's pid is the server's own; -u turns off
        // UUCP lock files.
        if (!server->process_.start(kSer2net,
                                    {QStringLiteral("-n"), QStringLiteral("-d"),
                                     QStringLiteral("-u"), QStringLiteral("-c"),
                                     server->configFile_},
                                    /*readOutput=*/false))
            throw std::runtime_error("ser2net did not start");
        if (waitListening(ports, server->process_, std::chrono::seconds(10)))
            return server;
    }
    throw std::runtime_error("ser2net did not come up listening");
}

std::unique_ptr<ServerProcess> ServerProcess::pyserial(const QString &device)
{
    std::unique_ptr<ServerProcess> server(new ServerProcess);
    if (!server->process_.start(kPython, {scriptPath(), device}, /*readOutput=*/true))
        throw std::runtime_error("python3 did not start");
    // The script tells its port on the first line; it listens by then.
    const QByteArray port = server->process_.readLine(std::chrono::seconds(10)).trimmed();
    // The throw destroys server, and its destructor ends a script that is still running.
    if (port.isEmpty())
        throw std::runtime_error("the pyserial server did not come up");
    server->addresses_ << QStringLiteral("rfc2217://127.0.0.1:") + QString::fromLatin1(port);
    return server;
}

void ServerProcess::kill()
{
    process_.stop(SIGKILL, std::chrono::seconds(10));
}

ServerProcess::~ServerProcess()
{
    // Nothing is left to stop after kill() or when the server ended by itself.
    if (process_.running()) {
        process_.closeInput(); // the pyserial server ends on this
        // SIGTERM gets five seconds before SIGKILL.
        if (!process_.stop(SIGTERM, std::chrono::seconds(5)))
            kill();
    }
    // Empty for pyserial, which is started without a configuration file.
    if (!configFile_.isEmpty())
        QFile::remove(configFile_);
}

} // namespace testsupport
