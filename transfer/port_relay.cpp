#include "transfer/port_relay.h"

#include "serial/rezovov32.h"

PortRelay::PortRelay(TREZOvov32 *first, TREZOvov32 *second)
{
    sides_[First].port = first;
    sides_[Second].port = second;
}

void PortRelay::setWatcher(Side side, Watcher watcher)
{
    sides_[side].watcher = std::move(watcher);
}

TREZOvov32 *PortRelay::port(Side side) const
{
    return sides_[side].port;
}

bool PortRelay::start(Side side, const std::function<void(TREZOvov32 &)> &configure)
{
    TREZOvov32 *p = sides_[side].port;
    if (!p)
        return false;
    p->StopComm();
    p->OnReceiveData = [this, side](const void *Buffer, std::uint16_t BufferLength) {
        received(side, Buffer, BufferLength);
    };
    p->OnRequestHangup = [this](QObject *Sender) { hangup(Sender); };
    if (configure)
        configure(*p);
    return p->StartComm();
}

void PortRelay::stop(Side side)
{
    if (TREZOvov32 *p = sides_[side].port)
        p->StopComm();
}

// One call per received byte at full line speed in both directions: no copy
// of the block is taken (the writer copies what it queues and a monitor
// keeps only its rendering), and the handler catches for itself rather than
// wrap each byte in a guarded call.
void PortRelay::received(Side from, const void *Buffer, std::uint16_t BufferLength)
{
    if (BufferLength == 0)
        return;
    try {
        if (TREZOvov32 *to = sides_[other(from)].port)
            to->WriteCommData(Buffer, BufferLength);
        if (const auto &show = sides_[from].watcher.received)
            show(QByteArray::fromRawData(static_cast<const char *>(Buffer), BufferLength));
    } catch (...) {
        if (report_)
            report_();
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
