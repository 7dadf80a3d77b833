/*
 * Hooks a port's two handlers so that they fill a probe's fields. The handlers capture the probe's
 * address, so it must neither move nor go away while the port can still call them.
 */
#include "port_probe.h"
#include "wait.h"

#include "os/notification_window.h"
#include "serial/serial_port.h"

namespace testsupport
{

PortProbe::PortProbe(SerialPort &port)
{
    port.OnReceiveData = [this](const void *buffer, std::uint16_t length) {
        const auto *p = static_cast<const char *>(buffer);
        blocks.emplace_back(p, length);
        bytes.append(p, length);
        // This reads one byte past the data, so the port's buffer must hold length + 1 bytes.
        if (p[length] != 0)
            allTerminated = false;
    };
    port.OnRequestHangup = [this](QObject *sender) {
        ++hangups;
        lastSender = sender;
    };
}

bool PortProbe::allBlocksOneByte() const
{
    for (const auto &b : blocks) {
        if (b.size() != 1)
            return false;
    }
    return true;
}

bool waitForDeliveries(SerialPort &port)
{
    auto *window = port.findChild<NotificationWindow *>(QStringLiteral("NotificationWindow"));
    return window && waitUntil([window] { return window->idle(); });
}

} // namespace testsupport
