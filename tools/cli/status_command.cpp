#include "status_command.h"

#include "dnc/dnc_server.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace
{

// What a machine is doing, in the words of the table.
QString doing(const QJsonObject &m)
{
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

} // namespace

int runStatusCommand(const QStringList &arguments)
{
    QString data = DncServer::defaultDataDir();
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == u"--data" && i + 1 < arguments.size()) {
            data = arguments[++i];
        } else {
            std::fprintf(stderr, "usage: kescomm-cli status [--data DIR]\n");
            return 1;
        }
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
    struct Row {
        QString machine, state, since;
    };
    std::vector<Row> rows = {
        {QStringLiteral("MACHINE"), QStringLiteral("STATE"), QStringLiteral("SINCE")}};
    for (const QJsonValue &v : doc.object()[QStringLiteral("machines")].toArray()) {
        const QJsonObject m = v.toObject();
        const QDateTime since =
            QDateTime::fromString(m[QStringLiteral("since")].toString(), Qt::ISODateWithMs);
        rows.push_back({m[QStringLiteral("machine")].toString(), doing(m),
                        since.isValid()
                            ? since.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                            : QString()});
    }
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
