#pragma once
// The relay between two serial ports, so that a device on one talks to a
// device on the other: a block arriving on one side's port is written to
// the other side's port at once, then handed to its own side's watcher (the
// monitor window of that direction). The relay starts each port with its
// reader thread writing to the other port the moment it reads the bytes;
// the main thread only shows them. Nothing is gathered, filtered or
// translated: the ports deliver every byte as a block of its own, and each
// goes on by itself, in the order it came.
//
// All of it runs on the main thread, where the ports raise their events.
// It knows nothing of windows; its owner says what a side shows and how a
// port is set up before it opens.
#include <QByteArray>
#include <QPointer>

#include <cstddef>
#include <cstdint>
#include <functional>

class QObject;
class SerialPort;

class PortRelay
{
public:
    enum Side { First = 0, Second = 1 };

    // What one side tells its owner; each is optional.
    struct Watcher {
        // A block that arrived on the side's port, once it has been
        // forwarded. It does not own its bytes: they stay valid only during
        // the call.
        std::function<void(const QByteArray &block)> received;
        // The side's line went away and its port has been closed.
        std::function<void()> stopped;
        // When set, takes the bytes of one read, each a block of its own,
        // in one call instead of `received` once per byte.
        std::function<void(const std::uint8_t *bytes, std::size_t count)> receivedBytes = {};
    };
    // Called inside a catch block when a watcher raised, so that the error
    // can be shown; without it the error is dropped. No exception leaves the
    // ports' handlers.
    using ErrorReport = std::function<void()>;

    // The ports stay their owner's; a port destroyed before the relay is
    // simply not used any more.
    PortRelay(SerialPort *first, SerialPort *second);

    void setWatcher(Side side, Watcher watcher);
    void setErrorReport(ErrorReport report) { report_ = std::move(report); }

    // (Re)opens the side's port: stops it, attaches the relay's handlers,
    // lets `configure` give it its name and line settings, and starts it.
    // Returns StartComm's result; an error of `configure` or StartComm passes
    // to the caller, with the port closed.
    bool start(Side side, const std::function<void(SerialPort &)> &configure);
    // Closes the side's port. Blocks it received before may still arrive;
    // they are relayed like any other.
    void stop(Side side);

    // A block that arrived on side `from` (its reader has forwarded it to
    // the other port already, or dropped it when that is closed): handed to
    // `from`'s watcher.
    void received(Side from, const void *Buffer, std::uint16_t BufferLength);
    // The bytes of one read on side `from`, each a block of its own: shown.
    void receivedBytes(Side from, const std::uint8_t *bytes, std::size_t count);
    // A hang-up request of `port` (its line is gone: adapter pulled, peer
    // closed): closes it, so that the device can be opened again once it is
    // back, and tells its watcher. Requests of other objects are ignored.
    void hangup(QObject *port);

    SerialPort *port(Side side) const;

private:
    static Side other(Side side) { return side == First ? Second : First; }

    struct Path {
        QPointer<SerialPort> port;
        Watcher watcher;
    };
    Path sides_[2];
    ErrorReport report_;
};
