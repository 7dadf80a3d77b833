/*
 * Recognises network addresses and splits them into scheme, host and port. isNetworkAddress looks
 * at the prefix alone, while parseNetworkAddress checks every part and leaves through fail() at
 * the first that is wrong. So a mistyped address still counts as a network address, and the parser
 * can say what is wrong with it.
 */
#include "devices/network_address.h"

#include <QStringList>
#include <arpa/inet.h>

namespace
{

const QString kRfc2217 = QStringLiteral("rfc2217://");
const QString kTcp = QStringLiteral("tcp://");

bool isIpv6(const QString &host)
{
    in6_addr address{};
    return ::inet_pton(AF_INET6, host.toLatin1().constData(), &address) == 1;
}

// A host name as the resolver takes it: labels of letters, digits, '-'
// and '_' (some shops name their boxes so), 1 to 63 characters each, not
// starting or ending with '-'. Dotted IPv4 addresses are names by this rule.
bool isHostName(const QString &host)
{
    if (host.isEmpty() || host.size() > 253)
        return false;
    // An empty label between two dots is refused, while "cnc.local." passes: its split ends in an
    // empty label that has others before it. A lone "." fails, since its first label is empty.
    const QStringList labels = host.split(QLatin1Char('.'));
    for (qsizetype i = 0; i < labels.size(); ++i) {
        const QString &label = labels[i];
        // A single trailing dot (the root) is allowed.
        if (label.isEmpty() && i == labels.size() - 1 && i > 0)
            continue;
        if (label.isEmpty() || label.size() > 63)
            return false;
        if (label.front() == QLatin1Char('-') || label.back() == QLatin1Char('-'))
            return false;
        for (const QChar c : label) {
            const bool ok = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                            (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                            (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                            c == QLatin1Char('-') || c == QLatin1Char('_');
            if (!ok)
                return false;
        }
    }
    return true;
}

// Lets each check report and return in one statement; callers that don't want the reason pass
// null.
std::optional<NetworkAddress> fail(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
    return std::nullopt;
}

} // namespace

bool isNetworkAddress(const QString &text)
{
    const QString t = text.trimmed();
    return t.startsWith(kRfc2217, Qt::CaseInsensitive) || t.startsWith(kTcp, Qt::CaseInsensitive);
}

std::optional<NetworkAddress> parseNetworkAddress(const QString &text, QString *error)
{
    const QString t = text.trimmed();
    NetworkAddress address;
    QString rest;
    if (t.startsWith(kRfc2217, Qt::CaseInsensitive)) {
        address.scheme = NetworkAddress::Scheme::Rfc2217;
        rest = t.mid(kRfc2217.size());
    } else if (t.startsWith(kTcp, Qt::CaseInsensitive)) {
        address.scheme = NetworkAddress::Scheme::Tcp;
        rest = t.mid(kTcp.size());
    } else {
        return fail(error, QStringLiteral("Not a network address: %1").arg(t));
    }

    QString portText;
    if (rest.startsWith(QLatin1Char('['))) {
        const qsizetype close = rest.indexOf(QLatin1Char(']'));
        if (close < 0)
            return fail(error, QStringLiteral("Missing ']' in %1").arg(t));
        address.host = rest.mid(1, close - 1);
        if (!isIpv6(address.host))
            return fail(error, QStringLiteral("Not an IPv6 address: %1").arg(address.host));
        // mid() past the end gives an empty string, so "[::1]" without a port fails here too. In
        // "[::1]:4001" the bracket closes at index 4 of the rest, the colon is at 5 and the port
        // text starts at 6.
        if (rest.mid(close + 1, 1) != QLatin1String(":"))
            return fail(error, QStringLiteral("Missing port in %1").arg(t));
        portText = rest.mid(close + 2);
    } else {
        // Splitting at the last colon leaves any others in the host: "fe80::1:4001" gives the host
        // "fe80::1", which earns the hint about brackets instead of a puzzling host name error.
        const qsizetype colon = rest.lastIndexOf(QLatin1Char(':'));
        if (colon < 0)
            return fail(error, QStringLiteral("Missing port in %1").arg(t));
        address.host = rest.left(colon);
        portText = rest.mid(colon + 1);
        if (address.host.contains(QLatin1Char(':')))
            return fail(error, QStringLiteral("An IPv6 address needs brackets: %1").arg(t));
        if (!isHostName(address.host))
            return fail(error, QStringLiteral("Not a host name: %1").arg(address.host));
    }

    // Five digits at most keep the value under 100000, so toUInt cannot overflow. Leading zeros
    // count as digits: "00080" is port 80, "000080" is refused.
    if (portText.isEmpty() || portText.size() > 5)
        return fail(error, QStringLiteral("Not a port number: %1").arg(portText));
    // Checked by hand because toUInt alone would also take a sign or surrounding blanks.
    for (const QChar c : portText) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return fail(error, QStringLiteral("Not a port number: %1").arg(portText));
    }
    const uint port = portText.toUInt();
    if (port == 0 || port > 65535)
        return fail(error, QStringLiteral("Not a port number: %1").arg(portText));
    address.port = static_cast<std::uint16_t>(port);
    return address;
}
