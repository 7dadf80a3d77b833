/*
 * Turns the two [DNC] values into a WebSettings, and makes new tokens with the settings line that
 * goes with them. loadWebSettings starts from the defaults and goes back to them on each failure,
 * so a false return leaves the page off rather than half configured. A line from tokenSettingLine
 * reads back as the same hash that a plain token would give.
 */
#include "dnc/web_settings.h"

#include "os/ini_file.h"

#include <QCryptographicHash>

#include <arpa/inet.h>
#include <cerrno>
#include <sys/random.h>

namespace
{

const QString kSection = QStringLiteral("DNC");
const QString kHttpKey = QStringLiteral("HTTP");
const QString kTokenKey = QStringLiteral("HTTP TOKEN");

bool isIpv4(const QString &text)
{
    in_addr a{};
    return inet_pton(AF_INET, text.toLatin1().constData(), &a) == 1;
}

bool isIpv6(const QString &text)
{
    in6_addr a{};
    return inet_pton(AF_INET6, text.toLatin1().constData(), &a) == 1;
}

} // namespace

bool WebSettings::loopback() const
{
    if (isIpv4(address))
        return address.startsWith(QStringLiteral("127."));
    in6_addr a{};
    return inet_pton(AF_INET6, address.toLatin1().constData(), &a) == 1 && IN6_IS_ADDR_LOOPBACK(&a);
}

// Brackets keep an IPv6 address's colons apart from the port's: "::1" and 8470 give "[::1]:8470".
QString WebSettings::listeningPort() const
{
    return (address.contains(u':') ? u'[' + address + u']' : address) + u':' +
           QString::number(port);
}

bool loadWebSettings(const IniFile &ini, WebSettings &settings, QString &error)
{
    settings = WebSettings();
    const QString http = ini.readString(kSection, kHttpKey, QString()).trimmed();
    const QString token = ini.readString(kSection, kTokenKey, QString()).trimmed();
    // No HTTP value is a success with the page off; the token is then not looked at, even if
    // malformed.
    if (http.isEmpty())
        return true;
    const auto broken = [&](const QString &why) {
        error = QStringLiteral("[DNC] HTTP=%1: %2").arg(http, why);
        settings = WebSettings();
        return false;
    };
    // The last colon splits off the port, so "[::1]:8470" gives "[::1]" and "8470". A bare "::1"
    // leaves ":" as its address and is refused for want of brackets.
    const qsizetype colon = http.lastIndexOf(u':');
    if (colon <= 0)
        return broken(QStringLiteral("give an address and a port, as in HTTP=127.0.0.1:8470"));
    QString address = http.left(colon);
    if (address.startsWith(u'[') && address.endsWith(u']'))
        address = address.mid(1, address.size() - 2);
    else if (address.contains(u':'))
        return broken(QStringLiteral("an IPv6 address goes in brackets, as in [::1]:8470"));
    bool ok = false;
    const int port = http.mid(colon + 1).toInt(&ok);
    if (!ok || port < 1 || port > 65535)
        return broken(QStringLiteral("the port is not a number from 1 to 65535"));
    if (!isIpv4(address) && !isIpv6(address))
        return broken(
            QStringLiteral("'%1' is no IP address (a name is not looked up)").arg(address));
    settings.address = address;
    settings.port = port;

    if (token.isEmpty()) {
        if (!settings.loopback())
            return broken(QStringLiteral("a page on an address other than loopback needs "
                                         "[DNC] HTTP TOKEN (kescomm-dnc --new-token makes one)"));
        return true;
    }
    if (token.startsWith(QStringLiteral("sha256:"), Qt::CaseInsensitive)) {
        const QByteArray hex = token.mid(7).toLatin1();
        const QByteArray hash = QByteArray::fromHex(hex);
        // fromHex skips characters that are not hex digits, so the sizes alone don't prove the
        // input; encoding the hash again and comparing does. Upper-case digits are accepted.
        if (hex.size() != 64 || hash.size() != 32 || hash.toHex() != hex.toLower()) {
            error = QStringLiteral("[DNC] HTTP TOKEN: sha256: is followed by 64 hex digits");
            settings = WebSettings();
            return false;
        }
        settings.tokenHash = hash;
    } else {
        // Hashed as UTF-8 after the trim, so spaces around the token in the file don't count.
        settings.tokenHash = QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256);
        settings.warnings << QStringLiteral(
            "[DNC] HTTP TOKEN holds the token itself; store its hash instead "
            "(kescomm-dnc --new-token prints the line)");
    }
    return true;
}

QByteArray newAccessToken(QString &error)
{
    QByteArray raw(32, '\0');
    qsizetype got = 0;
    while (got < raw.size()) {
        const ssize_t n = ::getrandom(raw.data() + got, size_t(raw.size() - got), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = QStringLiteral("the kernel gives no random bytes");
            return QByteArray();
        }
        got += n;
    }
    return raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// The hash is of the token's base64url text, not of the 32 random bytes behind it, because the
// text is what a reader sends and WebAccess hashes.
QString tokenSettingLine(const QByteArray &token)
{
    return QStringLiteral("HTTP TOKEN=sha256:") +
           QString::fromLatin1(QCryptographicHash::hash(token, QCryptographicHash::Sha256).toHex());
}
