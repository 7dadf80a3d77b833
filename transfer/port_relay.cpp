#include "transfer/port_relay.h"

#include "serial/serial_port.h"

PortRelay::PortRelay(SerialPort *first, SerialPort *second)
{
    sides_[First].port = first;
    sides_[Second].port = second;
}

void PortRelay::setWatcher(Side side, Watcher watcher)
{
    sides_[side].watcher = std::move(watcher);
}

SerialPort *PortRelay::port(Side side) const
{
    return sides_[side].port;
}

bool PortRelay::start(Side side, const std::function<void(SerialPort &)> &configure)
{
    SerialPort *p = sides_[side].port;
    if (!p)
        return false;
    p->StopComm();
    p->OnReceiveData = [this, side](const void *Buffer, std::uint16_t BufferLength) {
        received(side, Buffer, BufferLength);
    };
    p->OnReceiveBytes = [this, side](const std::uint8_t *Bytes, std::size_t Count) {
        receivedBytes(side, Bytes, Count);
    };
    p->OnRequestHangup = [this](QObject *Sender) { hangup(Sender); };
    // The port's reader writes what it receives to the other port itself,
    // as it arrives: forwarding never waits for the main thread.
    p->ForwardReceivedTo(sides_[other(side)].port);
    if (configure)
        configure(*p);
    return p->StartComm();
}

void PortRelay::stop(Side side)
{
    if (SerialPort *p = sides_[side].port)
        p->StopComm();
}

// One call per received byte at full line speed in both directions: no copy
// of the block is taken (a monitor keeps only its rendering), and the
// handler catches for itself rather than wrap each byte in a guarded call.
void PortRelay::received(Side from, const void *Buffer, std::uint16_t BufferLength)
{
    if (BufferLength == 0)
        return;
    try {
        if (const auto &show = sides_[from].watcher.received)
            show(QByteArray::fromRawData(static_cast<const char *>(Buffer), BufferLength));
    } catch (...) {
        if (report_)
            report_();
    }
}

void PortRelay::receivedBytes(Side from, const std::uint8_t *bytes, std::size_t count)
{
    if (count == 0)
        return;
    const Watcher &watcher = sides_[from].watcher;
    if (watcher.receivedBytes) {
        try {
            watcher.receivedBytes(bytes, count);
        } catch (...) {
            if (report_)
                report_();
        }
        return;
    }
    if (!watcher.received)
        return;
    // Each byte is a block of its own: one that raises leaves the next ones
    // to be shown all the same.
    for (std::size_t i = 0; i < count; ++i) {
        try {
            watcher.received(QByteArray::fromRawData(reinterpret_cast<const char *>(bytes + i), 1));
        } catch (...) {
            if (report_)
                report_();
        }
    }
}

void PortRelay::hangup(QObject *port)
{
    // Logging and the counts of the side go on untouched; a start opens the
    // port again.
    try {
        for (Path &path : sides_) {
            if (!path.port || static_cast<QObject *>(path.port.data()) != port)
                continue;
            // Stopped already: on purpose, or the loss was told once (a
            // failing read asks twice).
            if (!path.port->IsOpen())
                return;
            path.port->StopComm();
            if (path.watcher.stopped)
                path.watcher.stopped();
            return;
        }
    } catch (...) {
        if (report_)
            report_();
    }
}
