#pragma once
// Where the status page listens and who may read it: the `[DNC]` keys
//
//   HTTP=127.0.0.1:8470          an address and port (none: no page)
//   HTTP TOKEN=sha256:<64 hex>   the SHA-256 of the token readers give
//
// read from the settings file at start and at each reload. A page on an
// address other than loopback without a token is refused: anyone on the
// shop's network would read every machine's programs.
#include <QByteArray>
#include <QString>
#include <QStringList>

class IniFile;

struct WebSettings {
    // Empty: the page is off.
    QString address; // "127.0.0.1", "::1"
    int port = 0;
    // The SHA-256 of the token, 32 bytes; empty: no token (loopback only).
    QByteArray tokenHash;
    // Said at start and reload (never the token itself): a token stored in
    // the clear, say.
    QStringList warnings;

    bool enabled() const { return !address.isEmpty(); }
    bool loopback() const;
    // civetweb's "listening_ports" value for it.
    QString listeningPort() const;

    bool operator==(const WebSettings &other) const
    {
        return address == other.address && port == other.port && tokenHash == other.tokenHash;
    }
};

// The page's settings of `ini`; false with `error` set when they are
// broken or a non-loopback address has no token.
bool loadWebSettings(const IniFile &ini, WebSettings &settings, QString &error);

// A fresh token: 32 random bytes from the kernel, base64url without
// padding; empty with `error` set when the kernel gives none.
QByteArray newAccessToken(QString &error);
// The `HTTP TOKEN=` line for a token.
QString tokenSettingLine(const QByteArray &token);
