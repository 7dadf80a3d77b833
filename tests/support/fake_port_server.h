#pragma once
// A serial device server as small as a test needs, on a free local port:
// it accepts one connection at a time and does what the test tells it,
// including what real servers will not do on demand (refuse the
// COM-PORT-OPTION, stay silent, send garbage, close or reset mid-transfer).
//
// In telnet mode it parses what the client sends: data (0xFF undoubled) is
// collected apart from option requests and COM-PORT-OPTION commands, and,
// if told to, it agrees to what an RFC 2217 client asks and reports every
// setting back as it was asked. In raw mode everything received is data.
#include "os/event.h"

#include <QByteArray>
#include <QByteArrayView>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace testsupport
{

class FakePortServer
{
public:
    enum class Mode {
        Raw,           // tcp://: bytes as they are
        Agree,         // rfc2217://: agrees to everything, reports settings back
        RefuseComPort, // agrees to BINARY, answers WILL COM-PORT-OPTION with DONT
        Silent,        // accepts and never sends a byte
    };

    struct Command {
        std::uint8_t code;
        QByteArray value;
    };

    explicit FakePortServer(Mode mode);
    ~FakePortServer();
    FakePortServer(const FakePortServer &) = delete;
    FakePortServer &operator=(const FakePortServer &) = delete;

    std::uint16_t port() const { return port_; }
    QString address() const; // rfc2217://127.0.0.1:PORT or tcp://...

    // Settings reported back differ from those asked: the data size is
    // always reported as `size` (a pty's 8 bits, say).
    void forceDataSize(std::uint8_t size);

    bool waitConnected(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Sends bytes as they are (telnet commands included), all or false.
    bool sendRaw(QByteArrayView bytes);
    // Sends data in wire form (0xFF doubled in telnet modes).
    bool sendData(QByteArrayView bytes);
    void closeConnection();
    // Closes with a reset (RST) instead of an orderly end.
    void resetConnection();

    // What came from the client so far.
    QByteArray data() const;
    std::vector<Command> commands() const;
    // Waits until `count` data bytes have come.
    bool waitData(qsizetype count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool waitCommand(std::uint8_t code,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));
    int connections() const;

private:
    enum class End { None, Close, Reset };
    void endConnection(End how);
    void run();
    void parse(const std::uint8_t *bytes, std::size_t size);
    void answer(std::uint8_t verb, std::uint8_t option);
    void subnegotiation();
    bool sendLocked(const QByteArray &bytes);

    const Mode mode_;
    int listen_ = -1;
    std::uint16_t port_ = 0;
    Event stop_;
    Event wake_;
    mutable std::mutex mutex_;
    int conn_ = -1; // closed only by the server thread
    End end_ = End::None;
    int connections_ = 0;
    int forcedSize_ = -1;
    QByteArray data_;
    std::vector<Command> commands_;
    // parser state (server thread)
    int state_ = 0;
    std::uint8_t verb_ = 0;
    QByteArray sb_;
    std::thread thread_;
};

// A local port on which nothing listens (a connection there is refused).
std::uint16_t unusedLocalPort();

} // namespace testsupport
