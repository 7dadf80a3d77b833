/*
 * Prints the DNC machines as a table, from either of two sources. With a URL it fetches the
 * machine list over HTTP and renames each row's keys to those of status.json; without one it reads
 * status.json from the data directory. Both ways end in printTable(), which therefore knows one
 * set of keys. Messages go to stderr, and a failure to get or parse the list ends the command
 * before any table is printed.
 */
#include "status_command.h"

#include "dnc/dnc_server.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <civetweb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{

// What a machine is doing, in the words of the table.
QString doing(const QJsonObject &m)
{
    // A key that is missing or of another type reads as empty text or 0, so an incomplete row
    // still prints. A state without a case below is shown as it came.
    const QString state = m[QStringLiteral("state")].toString();
    if (state == u"sending")
        return QStringLiteral("sending %1 line %2 of %3")
            .arg(m[QStringLiteral("file")].toString())
            .arg(m[QStringLiteral("line")].toInteger())
            .arg(m[QStringLiteral("lines")].toInteger());
    if (state == u"receiving")
        return QStringLiteral("receiving %1 bytes").arg(m[QStringLiteral("bytes")].toInteger());
    if (state == u"lost")
        return QStringLiteral("lost: %1").arg(m[QStringLiteral("detail")].toString());
    return state;
}

// The rows of status.json, or of /api/machines in the same words, as the
// table.
int printTable(const QJsonArray &machines)
{
    struct Row {
        QString machine, state, since;
    };
    // The headings are an ordinary first row, so they count in the column widths and the table
    // prints them even with no machines.
    std::vector<Row> rows = {
        {QStringLiteral("MACHINE"), QStringLiteral("STATE"), QStringLiteral("SINCE")}};
    for (const QJsonValue &v : machines) {
        const QJsonObject m = v.toObject();
        // The time is shown in this computer's zone; one that does not parse leaves the cell
        // empty.
        const QDateTime since =
            QDateTime::fromString(m[QStringLiteral("since")].toString(), Qt::ISODateWithMs);
        rows.push_back({m[QStringLiteral("machine")].toString(), doing(m),
                        since.isValid()
                            ? since.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                            : QString()});
    }
    // Each column is as wide as its longest cell: with "MACHINE" (7) and "MILL" (4), the name
    // column is 7 wide and "MILL" gets three blanks. The last column needs no padding.
    qsizetype w1 = 0;
    qsizetype w2 = 0;
    for (const Row &r : rows) {
        w1 = std::max(w1, r.machine.size());
        w2 = std::max(w2, r.state.size());
    }
    for (const Row &r : rows)
        std::printf("%s  %s  %s\n", qPrintable(r.machine.leftJustified(w1)),
                    qPrintable(r.state.leftJustified(w2)), qPrintable(r.since));
    return std::fflush(stdout) == 0 ? 0 : 1;
}

// A row of /api/machines in status.json's words.
QJsonObject stateRow(const QJsonObject &api)
{
    // Only "name" and "program" change, to "machine" and "file". A key the source lacks is left
    // out here too, since inserting an undefined value adds nothing, and doing() then reads it as
    // empty or 0. A new key that doing() or printTable() uses must be added here as well, or it
    // shows only for status.json.
    QJsonObject m;
    m.insert(QStringLiteral("machine"), api[QStringLiteral("name")]);
    m.insert(QStringLiteral("state"), api[QStringLiteral("state")]);
    m.insert(QStringLiteral("file"), api[QStringLiteral("program")]);
    m.insert(QStringLiteral("line"), api[QStringLiteral("line")]);
    m.insert(QStringLiteral("lines"), api[QStringLiteral("lines")]);
    m.insert(QStringLiteral("bytes"), api[QStringLiteral("bytes")]);
    m.insert(QStringLiteral("detail"), api[QStringLiteral("detail")]);
    m.insert(QStringLiteral("since"), api[QStringLiteral("since")]);
    return m;
}

// GET <url>/api/machines with civetweb's client; the body, or an exit
// status with a message.
int fetchMachines(const QString &url, const QByteArray &token, QByteArray &body)
{
    // `body` is appended to, so the caller passes it empty. A result of 0 means that it holds the
    // answer to a 200; any other result is the exit status, with the message already printed.
    const QUrl u(url);
    // Other schemes, https among them, are refused because the connection below is opened without
    // TLS.
    if (!u.isValid() || u.scheme() != u"http" || u.host().isEmpty()) {
        std::fprintf(stderr, "kescomm-cli: --url takes http://HOST:PORT, not '%s'\n",
                     qPrintable(url));
        return 1;
    }
    const QByteArray host = u.host().toLatin1();
    const int port = u.port(80);
    QByteArray path = u.path(QUrl::FullyEncoded).toLatin1();
    while (path.endsWith('/'))
        path.chop(1);
    path += "/api/machines";
    // The library has to be initialised before its client functions are used.
    mg_init_library(0);
    char error[256] = {};
    mg_connection *conn = mg_connect_client(host.constData(), port, 0, error, sizeof error);
    if (!conn) {
        std::fprintf(stderr, "kescomm-cli: cannot reach %s: %s\n", qPrintable(url), error);
        return 3;
    }
    // "Connection: close" asks the server to end the connection after its answer, which lets the
    // read loop below run to the end of the data.
    QByteArray request = "GET " + path + " HTTP/1.1\r\nHost: " + host + ':' +
                         QByteArray::number(port) +
                         "\r\nAccept: application/json\r\nConnection: close\r\n";
    if (!token.isEmpty())
        request += "Authorization: Bearer " + token + "\r\n";
    request += "\r\n";
    int status = 0;
    // The answer is awaited, for up to 10000 ms, only if the whole request was written. Both
    // failures share one message and must close the connection.
    if (mg_write(conn, request.constData(), size_t(request.size())) != int(request.size()) ||
        mg_get_response(conn, error, sizeof error, 10000) < 0) {
        std::fprintf(stderr, "kescomm-cli: no answer from %s: %s\n", qPrintable(url), error);
        mg_close_connection(conn);
        return 3;
    }
    // Taken now because the response info belongs to the connection and is gone once that is
    // closed.
    status = mg_get_response_info(conn)->status_code;
    char chunk[16384];
    constexpr qsizetype kMaxBody = qsizetype(16) << 20;
    // Stops a huge or endless answer from filling memory. The size is tested before each read, so
    // the body can pass 16 MiB by less than one chunk.
    while (body.size() < kMaxBody) {
        const int n = mg_read(conn, chunk, sizeof chunk);
        // 0 is the end of the data and a negative result an error; both end the loop, and what
        // came so far is judged by the status and the JSON parser.
        if (n <= 0)
            break;
        body.append(chunk, n);
    }
    mg_close_connection(conn);
    if (status == 401) {
        std::fprintf(stderr,
                     "kescomm-cli: %s needs the access token (--token-file FILE or "
                     "KESCOMM_TOKEN)\n",
                     qPrintable(url));
        return 3;
    }
    if (status != 200) {
        std::fprintf(stderr, "kescomm-cli: %s answered %d\n", qPrintable(url), status);
        return 3;
    }
    return 0;
}

} // namespace

int runStatusCommand(const QStringList &arguments)
{
    QString data = DncServer::defaultDataDir();
    QString url;
    QString tokenFile;
    const char usage[] = "usage: kescomm-cli status [--data DIR | --url URL [--token-file FILE]]\n";
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &a = arguments[i];
        // Every option here takes a value, so an argument in last place is a usage error whatever
        // it is. This also keeps the ++i below within the list.
        if (i + 1 >= arguments.size()) {
            std::fputs(usage, stderr);
            return 1;
        }
        if (a == u"--data") {
            data = arguments[++i];
        } else if (a == u"--url") {
            url = arguments[++i];
        } else if (a == u"--token-file") {
            tokenFile = arguments[++i];
        } else {
            std::fputs(usage, stderr);
            return 1;
        }
    }
    // A URL takes precedence over --data; without one, --token-file has no effect.
    if (!url.isEmpty()) {
        // The token from a file or the environment, never the command line,
        // where every user's ps would show it.
        QByteArray token = qgetenv("KESCOMM_TOKEN").trimmed();
        // The file's token replaces the one from the environment, even when its first line is
        // empty.
        if (!tokenFile.isEmpty()) {
            QFile f(tokenFile);
            if (!f.open(QIODevice::ReadOnly)) {
                std::fprintf(stderr, "kescomm-cli: cannot read %s: %s\n", qPrintable(tokenFile),
                             qPrintable(f.errorString()));
                return 3;
            }
            // Only the first line counts. Trimming removes its line end, which would otherwise
            // break the request header the token is put into.
            token = f.readLine(4096).trimmed();
        }
        QByteArray body;
        // Nonzero means that fetchMachines() has already said why.
        if (const int status = fetchMachines(url, token, body))
            return status;
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
        // Checks the shape as well as the syntax: valid JSON without a "machines" array is refused
        // instead of being shown as an empty table.
        if (!doc.isObject() || !doc.object()[QStringLiteral("machines")].isArray()) {
            std::fprintf(stderr, "kescomm-cli: %s gave no machines: %s\n", qPrintable(url),
                         qPrintable(error.errorString()));
            return 3;
        }
        QJsonArray rows;
        for (const QJsonValue &v : doc.object()[QStringLiteral("machines")].toArray())
            rows.append(stateRow(v.toObject()));
        return printTable(rows);
    }
    const QString path = data + QStringLiteral("/status.json");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr,
                     "kescomm-cli: cannot read %s: %s (is kescomm-dnc running with --data %s?)\n",
                     qPrintable(path), qPrintable(file.errorString()), qPrintable(data));
        return 3;
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (!doc.isObject() || !doc.object()[QStringLiteral("machines")].isArray()) {
        std::fprintf(stderr, "kescomm-cli: %s is not the DNC server's state: %s\n",
                     qPrintable(path), qPrintable(error.errorString()));
        return 3;
    }
    // These rows already have the keys printTable() reads, so they skip stateRow().
    return printTable(doc.object()[QStringLiteral("machines")].toArray());
}
