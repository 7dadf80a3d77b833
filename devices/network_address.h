#pragma once
// The address of a port on a serial device server, as the user lists it
// in the settings file:
//
//   rfc2217://HOST:PORT   telnet with the COM-PORT-OPTION (RFC 2217): the
//                         line's settings travel with the data
//   tcp://HOST:PORT       raw bytes, the server's own line settings
//
// HOST is a name, an IPv4 address or an IPv6 address in brackets
// ("rfc2217://[fe80::1]:2000"); PORT is 1 to 65535. The scheme is matched
// without regard to case; nothing else may follow the port.
#include <QString>
#include <cstdint>
#include <optional>

struct NetworkAddress {
    enum class Scheme { Rfc2217, Tcp };
    Scheme scheme = Scheme::Tcp;
    QString host; // without brackets
    std::uint16_t port = 0;

    bool operator==(const NetworkAddress &) const = default;
};

// True when `text` names a network port (by its scheme), well formed or not:
// such a name is never a device path.
bool isNetworkAddress(const QString &text);

// The address, or nothing with the reason in `error` (when given).
std::optional<NetworkAddress> parseNetworkAddress(const QString &text, QString *error = nullptr);
