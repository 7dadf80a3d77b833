// kescomm-dnc's status page as a shop reaches it: the built server with
// kescomm-vcnc controls on ptys at the far end, asked over HTTP with plain
// sockets (so a test can also be the slow, the oversized and the hostile
// client), and kescomm-cli status --url.
// ctest-labels: threads
#include "support/spawned_program.h"
#include "support/virtual_control.h"
#include "support/wait.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using testsupport::SpawnedProgram;
using testsupport::VirtualControl;
using testsupport::waitUntil;

namespace
{

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// A TCP connection to the page, for the whole and the broken requests.
class Connection
{
public:
    explicit Connection(int port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(std::uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~Connection()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    bool connected() const { return fd_ >= 0; }
    bool send(const QByteArray &bytes)
    {
        return fd_ >= 0 &&
               ::send(fd_, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
    }
    // Reads until the server closes or the deadline; what came.
    QByteArray readToClose(std::chrono::milliseconds timeout, bool *closed = nullptr)
    {
        QByteArray got;
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (fd_ >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, int(left.count())) <= 0)
                break;
            char buffer[65536];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                if (closed)
                    *closed = true;
                return got;
            }
            got.append(buffer, n);
        }
        if (closed)
            *closed = false;
        return got;
    }

    // Reads one answer whose body has a Content-Length, leaving the
    // connection as the server leaves it; empty at the deadline or a close.
    QByteArray readAnswer(std::chrono::milliseconds timeout)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (fd_ >= 0) {
            const qsizetype head = pending_.indexOf("\r\n\r\n");
            if (head >= 0) {
                const QRegularExpressionMatch length =
                    QRegularExpression("\r\nContent-Length: *(\\d+)",
                                       QRegularExpression::CaseInsensitiveOption)
                        .match(QString::fromLatin1(pending_.left(head)));
                const qsizetype whole =
                    head + 4 + (length.hasMatch() ? length.captured(1).toLongLong() : 0);
                if (pending_.size() >= whole) {
                    const QByteArray one = pending_.left(whole);
                    pending_.remove(0, whole);
                    return one;
                }
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0)
                return QByteArray();
            char buffer[65536];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0)
                return QByteArray();
            pending_.append(buffer, n);
        }
        return QByteArray();
    }

private:
    int fd_ = -1;
    QByteArray pending_;
};

struct Response {
    int status = 0;
    std::map<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
    QByteArray header(const char *name) const
    {
        const auto it = headers.find(name);
        return it == headers.end() ? QByteArray() : it->second;
    }
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

Response parse(const QByteArray &raw)
{
    Response r;
    const qsizetype end = raw.indexOf("\r\n\r\n");
    if (end < 0)
        return r;
    const QList<QByteArray> lines = raw.left(end).split('\n');
    r.status = lines.value(0).split(' ').value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            r.headers[lines[i].left(colon).trimmed().toLower()] = lines[i].mid(colon + 1).trimmed();
    }
    r.body = raw.mid(end + 4);
    return r;
}

// One request on a connection of its own; `head` holds more header lines.
Response request(int port, const QByteArray &method, const QByteArray &target,
                 const QByteArray &head = QByteArray(), const QByteArray &body = QByteArray())
{
    Connection c(port);
    QByteArray text =
        method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + head + "Connection: close\r\n";
    if (!body.isEmpty())
        text += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    text += "\r\n" + body;
    if (!c.send(text))
        return Response();
    return parse(c.readToClose(15s));
}

Response get(int port, const QByteArray &target, const QByteArray &head = QByteArray())
{
    return request(port, "GET", target, head);
}

QJsonObject machineRow(const QJsonObject &list, const QString &name)
{
    for (const QJsonValue &v : list["machines"].toArray())
        if (v.toObject()["name"].toString() == name)
            return v.toObject();
    return QJsonObject();
}

// The server on a settings file of its own, its data in data/.
class Server
{
public:
    explicit Server(const QString &root) : root_(root) {}

    QString settings() const { return root_ + "/kescomm.ini"; }
    QString data() const { return root_ + "/data"; }
    QString log() const { return QString::fromLocal8Bit(readAll(root_ + "/dnc.log")); }

    void write(const QByteArray &dncSection, const QByteArray &machines)
    {
        writeAll(settings(), "[DNC]\n" + dncSection + "\n" + machines);
    }
    void start()
    {
        process_.start({KESCOMM_DNC_PATH, "--settings", settings().toStdString(), "--data",
                        data().toStdString()},
                       root_ + "/dnc.log");
    }
    // Until the page answers on `port`.
    bool answers(int port) const
    {
        return waitUntil([&] { return get(port, "/api/machines").status == 200; });
    }
    SpawnedProgram &process() { return process_; }

    // What `kescomm-cli status` prints with these arguments after "status".
    QString status(const std::vector<std::string> &args,
                   const std::vector<std::string> &env = {}) const
    {
        const QString out = root_ + "/status.txt";
        QFile::remove(out);
        std::vector<std::string> all = {KESCOMM_CLI_PATH, "status"};
        all.insert(all.end(), args.begin(), args.end());
        SpawnedProgram cli(all, out, env);
        cli.waitForExit(10s);
        return QString::fromLocal8Bit(readAll(out));
    }

private:
    QString root_;
    SpawnedProgram process_;
};

QByteArray machineSection(const QString &name, const QString &preset, const QString &line,
                          const QString &folder)
{
    return QStringLiteral("[MACHINE %1]\nPORT=%2\nPRESET=%3\nFOLDER=%4\nDNC=both\n"
                          "REQUEST DELAY=200\n")
        .arg(name, line, preset, folder)
        .toUtf8();
}

const QByteArray kBracket = "%\r\nO1234 (BRACKET)\r\nG00 X1. Y2.\r\nG01 Z-1. F200.\r\nM30\r\n%\r\n";

class DncWebTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        QDir().mkpath(folder("mill"));
        QDir().mkpath(folder("lathe"));
        writeAll(folder("mill") + "/O1234.nc", kBracket);
    }
    QString root() const { return dir_.path(); }
    QString folder(const QString &machine) const { return root() + "/nc/" + machine; }
    QByteArray http(int port) const { return "HTTP=127.0.0.1:" + QByteArray::number(port) + "\n"; }

    QTemporaryDir dir_;
};

} // namespace

TEST_F(DncWebTest, ThePageFollowsTheMachinesThroughASendAndALoss)
{
    VirtualControl mill(root(), "mill", "haas");
    VirtualControl lathe(root(), "lathe", "fanuc");
    ASSERT_TRUE(mill.ready());
    ASSERT_TRUE(lathe.ready());
    // About 6 s on the mill's 9600 baud line: long enough to watch.
    QByteArray big = "%\r\nO5000 (LONG)\r\n";
    for (int n = 10; big.size() < 6000; n += 10)
        big += "N" + QByteArray::number(n) + " G01 X" + QByteArray::number(n % 97) + ".5 F900.\r\n";
    big += "M30\r\n%\r\n";
    writeAll(folder("mill") + "/O5000.nc", big);
    const int port = freePort();
    Server server(root());
    server.write(http(port), machineSection("Mill", "haas", mill.line(), folder("mill")) +
                                 machineSection("Lathe", "fanuc", lathe.line(), folder("lathe")));
    server.start();
    ASSERT_TRUE(server.answers(port)) << server.log().toStdString();

    // Both machines, idle and connected; the answer carries the page's
    // headers and an ETag that a poll gives back for a 304.
    Response list;
    ASSERT_TRUE(waitUntil([&] {
        list = get(port, "/api/machines");
        return machineRow(list.json(), "Mill")["state"] == "idle" &&
               machineRow(list.json(), "Lathe")["state"] == "idle";
    })) << list.body.toStdString();
    EXPECT_EQ(list.header("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(list.header("cache-control"), "no-store");
    // The list's clock is written into a body made once per snapshot: its
    // length is the one the headers give, it reads as a time, and the Date
    // header is the same clock's second.
    EXPECT_EQ(list.header("content-length").toLongLong(), list.body.size());
    const QDateTime now = QDateTime::fromString(list.json()["server"].toObject()["now"].toString(),
                                                Qt::ISODateWithMs);
    ASSERT_TRUE(now.isValid()) << list.body.toStdString();
    EXPECT_EQ(list.header("date"),
              QLocale::c().toString(now.toUTC(), "ddd, dd MMM yyyy HH:mm:ss 'GMT'").toLatin1());
    const Response listHead = request(port, "HEAD", "/api/machines");
    EXPECT_EQ(listHead.status, 200);
    EXPECT_EQ(listHead.header("content-length").toLongLong(), list.body.size());
    EXPECT_TRUE(listHead.body.isEmpty());
    const QJsonObject millRow = machineRow(list.json(), "Mill");
    EXPECT_EQ(millRow["preset"], "haas");
    EXPECT_EQ(millRow["port"], mill.line());
    EXPECT_EQ(millRow["connected"], true);
    ASSERT_FALSE(list.header("etag").isEmpty());
    EXPECT_EQ(get(port, "/api/machines", "If-None-Match: " + list.header("etag") + "\r\n").status,
              304);

    // The pages, one machine's row and profile, its programs and a program.
    struct Route {
        const char *target;
        int status;
        const char *type;
    };
    for (const Route &r : std::vector<Route>{
             {"/", 200, "text/html; charset=utf-8"},
             {"/machines/Mill", 200, "text/html; charset=utf-8"},
             {"/machines/Nobody", 404, nullptr},
             {"/api/machines/Nobody", 404, nullptr},
             {"/api/machines/Nobody/events", 404, nullptr},
             {"/assets/no-such.css", 404, nullptr},
             {"/api/machines/Mill/events?limit=0", 400, nullptr},
             {"/api/machines/Mill/events?since=yesterday", 400, nullptr},
             {"/nothing/here", 404, nullptr},
         }) {
        SCOPED_TRACE(r.target);
        const Response a = get(port, r.target);
        EXPECT_EQ(a.status, r.status);
        if (r.type) {
            EXPECT_EQ(a.header("content-type"), r.type);
        }
        // The page's headers on every answer, an error's too.
        EXPECT_EQ(a.header("content-security-policy"),
                  "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'");
        EXPECT_EQ(a.header("x-content-type-options"), "nosniff");
        EXPECT_EQ(a.header("referrer-policy"), "no-referrer");
    }
    const QJsonObject one = get(port, "/api/machines/Mill").json();
    EXPECT_EQ(one["machine"].toObject()["name"], "Mill");
    EXPECT_EQ(one["profile"].toObject()["preset"], "haas");
    EXPECT_EQ(one["profile"].toObject()["line"].toObject()["baud"], 9600);
    const QJsonObject programs = get(port, "/api/machines/Mill/programs").json();
    QStringList names;
    for (const QJsonValue &v : programs["programs"].toArray())
        names << v.toObject()["name"].toString();
    names.sort();
    EXPECT_EQ(names, QStringList({"O1234.nc", "O5000.nc"}));
    const Response file = get(port, "/machines/Mill/programs/O1234.nc");
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(file.header("content-disposition"), "inline");
    EXPECT_EQ(file.body, kBracket);
    // Nothing but reading: every other method is refused.
    for (const QByteArray method : {"POST", "PUT", "DELETE", "PATCH"}) {
        SCOPED_TRACE(method.toStdString());
        EXPECT_EQ(request(port, method, "/api/machines", {}, "x").status, 405);
    }
    EXPECT_EQ(request(port, "HEAD", "/api/machines").body, QByteArray());

    // The mill asks for the long program: its row says so, line n of m,
    // with the rate and the time left, then idle with the send as its last
    // transfer.
    mill.command("request 5000");
    QJsonObject row;
    ASSERT_TRUE(waitUntil(
        [&] {
            row = machineRow(get(port, "/api/machines").json(), "Mill");
            return row["state"] == "sending" && row["line"].toInt() > 1 &&
                   row["cps"].toDouble() > 0 && row["secondsLeft"].toDouble() > 0;
        },
        15s))
        << QJsonDocument(row).toJson().toStdString();
    EXPECT_EQ(row["program"], "O5000.nc");
    EXPECT_LE(row["line"].toInt(), row["lines"].toInt());
    EXPECT_GT(row["totalBytes"].toInteger(), row["bytes"].toInteger());
    // 9600 baud, 7 data bits, even parity, 2 stop bits: 872 characters a
    // second at most.
    EXPECT_LT(row["cps"].toDouble(), 1000);
    ASSERT_TRUE(waitUntil(
        [&] {
            row = machineRow(get(port, "/api/machines").json(), "Mill");
            return row["state"] == "idle" && !row["lastTransfer"].isNull();
        },
        20s))
        << QJsonDocument(row).toJson().toStdString();
    const QJsonObject last = row["lastTransfer"].toObject();
    EXPECT_EQ(last["event"], "sent");
    EXPECT_EQ(last["result"], "ok");
    EXPECT_TRUE(last["file"].toString().endsWith("/O5000.nc"));

    // The lathe is unplugged: lost, and its last error says so.
    lathe.unplug();
    ASSERT_TRUE(waitUntil([&] {
        row = machineRow(get(port, "/api/machines").json(), "Lathe");
        return row["state"] == "lost";
    })) << QJsonDocument(row).toJson().toStdString();
    EXPECT_EQ(row["connected"], false);
    EXPECT_EQ(row["lastError"].toObject()["event"], "lost");

    // The mill's events, newest first, filtered and paged.
    const QJsonObject sent = get(port, "/api/machines/Mill/events?event=sent").json();
    ASSERT_EQ(sent["events"].toArray().size(), 1) << QJsonDocument(sent).toJson().toStdString();
    EXPECT_EQ(sent["events"][0].toObject()["result"], "ok");
    const QJsonObject first = get(port, "/api/machines/Mill/events?limit=1").json();
    ASSERT_EQ(first["events"].toArray().size(), 1);
    EXPECT_EQ(first["events"][0].toObject()["event"], "sent");
    ASSERT_TRUE(first["next"].isString());
    const QJsonObject second =
        get(port, "/api/machines/Mill/events?limit=1&before=" + first["next"].toString().toLatin1())
            .json();
    ASSERT_EQ(second["events"].toArray().size(), 1);
    EXPECT_EQ(second["events"][0].toObject()["event"], "request");

    // kescomm-cli reads the same from the page as from status.json.
    QString table;
    EXPECT_TRUE(waitUntil([&] {
        table = server.status({"--url", "http://127.0.0.1:" + std::to_string(port)});
        return table.contains(QRegularExpression("\\nMill +idle ")) &&
               table.contains(QRegularExpression("\\nLathe +lost: "));
    })) << table.toStdString();

    // A reload with another address moves the page.
    const int moved = freePort();
    server.write(http(moved), machineSection("Mill", "haas", mill.line(), folder("mill")));
    server.process().signal(SIGHUP);
    ASSERT_TRUE(server.answers(moved)) << server.log().toStdString();
    EXPECT_FALSE(Connection(port).connected());
    EXPECT_TRUE(waitUntil(
        [&] { return get(moved, "/api/machines").json()["machines"].toArray().size() == 1; }));
}

TEST_F(DncWebTest, HostileNamesComeBackAsTextAndPathsStayInTheFolder)
{
    VirtualControl mill(root(), "mill", "haas");
    ASSERT_TRUE(mill.ready());
    const QString name = QStringLiteral("<b onclick=\"x()\">Mill</b> & 'co'");
    writeAll(folder("mill") + "/inside.nc", "inside\n");
    const QString program = QStringLiteral("<img src=x onerror=alert(1)>.nc");
    writeAll(folder("mill") + "/" + program, "%\nO1 (<script>alert(2)</script>)\n%\n");
    QDir().mkpath(folder("mill") + "/sub");
    QDir().mkpath(folder("mill") + "/failed");
    writeAll(root() + "/secret.txt", "secret\n");
    ASSERT_TRUE(QFile::link(root() + "/secret.txt", folder("mill") + "/out.nc"));
    ASSERT_TRUE(QFile::link(folder("mill") + "/inside.nc", folder("mill") + "/in.nc"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder("mill") + "/fifo.nc").constData(), 0644), 0);
    const int port = freePort();
    Server server(root());
    server.write(http(port), machineSection(name, "haas", mill.line(), folder("mill")));
    server.start();
    ASSERT_TRUE(server.answers(port)) << server.log().toStdString();
    const QByteArray machine = QUrl::toPercentEncoding(name);

    // The machine punches a request for a program whose name is markup.
    const QString tape = root() + "/tape.nc";
    writeAll(tape, "%\r\n(PRG=<img src=x onerror=alert(1)>)\r\n%\r\n");
    mill.command("punch " + tape.toUtf8());
    // (The request takes the name up to the blank: `<img`.)
    Response events;
    ASSERT_TRUE(waitUntil([&] {
        events = get(port, "/api/machines/" + machine + "/events?event=request&text=not+found");
        return !events.json()["events"].toArray().isEmpty();
    })) << events.body.toStdString();
    EXPECT_EQ(events.json()["events"][0].toObject()["file"], "<img");
    EXPECT_TRUE(events.body.contains("\"file\":\"<img\"")) << events.body.toStdString();
    // A program named as markup is listed as that text, escaped as JSON
    // and nothing else (no entities), and opens as plain text.
    const Response programs = get(port, "/api/machines/" + machine + "/programs");
    EXPECT_TRUE(programs.body.contains("\"name\":\"<img src=x onerror=alert(1)>.nc\""))
        << programs.body.toStdString();
    const Response markup =
        get(port, "/machines/" + machine + "/programs/" + QUrl::toPercentEncoding(program));
    EXPECT_EQ(markup.status, 200);
    EXPECT_EQ(markup.header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(markup.body, "%\nO1 (<script>alert(2)</script>)\n%\n");
    const Response list = get(port, "/api/machines");
    EXPECT_EQ(list.json()["machines"][0].toObject()["name"].toString(), name);
    EXPECT_EQ(get(port, "/api/machines/" + machine).json()["machine"].toObject()["name"], name);

    // Every way out of the folder is a 404; inside, a link to a file of
    // the folder is the file.
    const QByteArray base = "/machines/" + machine;
    struct Case {
        QByteArray target;
        int status;
    };
    const std::vector<Case> cases = {
        {base + "/programs/O1234.nc", 200},
        {base + "/programs/in.nc", 200},
        {base + "/programs/out.nc", 404},
        {base + "/programs/fifo.nc", 404},
        {base + "/programs/sub", 404},
        {base + "/programs/../../secret.txt", 404},
        {base + "/programs/..%2f..%2fsecret.txt", 404},
        {base + "/programs/%2e%2e/%2e%2e/secret.txt", 404},
        {base + "/programs/%2E%2E%2F%2E%2E%2Fsecret.txt", 404},
        {base + "/programs/%252e%252e%252fsecret.txt", 404},
        {base + "/programs/..%5c..%5csecret.txt", 404},
        {base + "/programs/" + QUrl::toPercentEncoding(root() + "/secret.txt"), 404},
        {base + "/programs/O1234.nc%00.txt", 404},
        {base + "/failed/../O1234.nc", 404},
        {base + "/failed/%2e%2e%2fO1234.nc", 404},
        {base + "/programs/", 404},
        {"/machines/..%2f..%2fetc/programs/passwd", 404},
        {"/assets/..%2fweb_assets.cpp", 404},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target.toStdString());
        const Response r = get(port, c.target);
        EXPECT_EQ(r.status, c.status);
        EXPECT_FALSE(r.body.contains("secret"));
    }
    // Nothing was changed or made by any of it.
    EXPECT_EQ(readAll(root() + "/secret.txt"), "secret\n");
    EXPECT_TRUE(QDir(folder("mill") + "/failed").isEmpty());
}

TEST_F(DncWebTest, TheTokenOpensThePageAndNothingElseDoes)
{
    // The token as a user makes it: kescomm-dnc --new-token.
    const QString out = root() + "/token.txt";
    SpawnedProgram maker({KESCOMM_DNC_PATH, "--new-token"}, out);
    ASSERT_EQ(maker.waitForExit(10s), 0);
    const QString printed = QString::fromLatin1(readAll(out));
    const QRegularExpressionMatch token =
        QRegularExpression("\\n([A-Za-z0-9_-]{43})\\n").match(printed);
    const QRegularExpressionMatch line =
        QRegularExpression("\\n(HTTP TOKEN=sha256:[0-9a-f]{64})\\n").match(printed);
    ASSERT_TRUE(token.hasMatch() && line.hasMatch()) << printed.toStdString();
    const QByteArray secret = token.captured(1).toLatin1();

    VirtualControl mill(root(), "mill", "haas");
    ASSERT_TRUE(mill.ready());
    const int port = freePort();
    Server server(root());
    server.write(http(port) + line.captured(1).toLatin1() + "\n",
                 machineSection("Mill", "haas", mill.line(), folder("mill")));
    server.start();
    const QByteArray bearer = "Authorization: Bearer " + secret + "\r\n";
    ASSERT_TRUE(waitUntil([&] {
        return !machineRow(get(port, "/api/machines", bearer).json(), "Mill").isEmpty();
    })) << server.log().toStdString();

    struct Case {
        const char *what;
        QByteArray target;
        QByteArray head;
        int status;
    };
    const std::vector<Case> cases = {
        {"none", "/api/machines", "", 401},
        {"wrong", "/api/machines", "Authorization: Bearer " + QByteArray(43, 'A') + "\r\n", 401},
        {"cut short", "/api/machines", "Authorization: Bearer " + secret.left(42) + "\r\n", 401},
        {"not bearer", "/api/machines", "Authorization: Basic " + secret + "\r\n", 401},
        {"bearer", "/api/machines", bearer, 200},
        {"bearer, a page", "/machines/Mill", bearer, 200},
        {"in the URL", "/api/machines?token=" + secret, "", 401},
        {"token as cookie", "/api/machines", "Cookie: kescomm_session=" + secret + "\r\n", 401},
        {"made-up session", "/api/machines", "Cookie: kescomm_session=abc\r\n", 401},
        {"login page", "/login", "", 200},
        // The style and script hold nothing of the shop: the sign-in form needs them.
        {"an asset", "/assets/app.css", "", 200},
        {"no such asset", "/assets/no-such.css", "", 404},
        {"out of the assets", "/assets/../api/machines", "", 401},
        {"the shop page", "/", "", 401},
        {"a machine's page", "/machines/Mill", "", 401},
        {"a program", "/machines/Mill/programs/O1234.nc", "", 401},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Response r = get(port, c.target, c.head);
        EXPECT_EQ(r.status, c.status);
        if (c.status == 401) {
            EXPECT_FALSE(r.body.contains("\"machines\""));
        }
    }
    // A browser is shown the sign-in form, which posts the token.
    const Response browser = get(port, "/", "Accept: text/html,*/*\r\n");
    EXPECT_EQ(browser.status, 401);
    EXPECT_TRUE(browser.body.contains("<form method=\"post\" action=\"/login\""));
    EXPECT_TRUE(browser.body.contains("<link rel=\"stylesheet\" href=\"/assets/app.css\">"));

    const QByteArray form = "application/x-www-form-urlencoded";
    const Response wrong = request(port, "POST", "/login", "Content-Type: " + form + "\r\n",
                                   "token=" + QByteArray(43, 'B'));
    EXPECT_EQ(wrong.status, 401);
    EXPECT_TRUE(wrong.header("set-cookie").isEmpty());
    const Response login =
        request(port, "POST", "/login", "Content-Type: " + form + "\r\n", "token=" + secret);
    EXPECT_EQ(login.status, 303);
    EXPECT_EQ(login.header("location"), "/");
    const QByteArray cookie = login.header("set-cookie");
    EXPECT_TRUE(cookie.contains("HttpOnly") && cookie.contains("SameSite=Strict") &&
                cookie.contains("Path=/"))
        << cookie.toStdString();
    const QByteArray session = cookie.split(';').value(0);
    ASSERT_TRUE(session.startsWith("kescomm_session="));
    EXPECT_FALSE(session.contains(secret));
    const QByteArray withSession = "Cookie: other=1; " + session + "\r\n";
    EXPECT_EQ(get(port, "/api/machines", withSession).status, 200);
    EXPECT_EQ(request(port, "POST", "/logout", withSession, "x").status, 303);
    EXPECT_EQ(get(port, "/api/machines", withSession).status, 401);
    // A sign-in larger than a sign-in is refused unread.
    EXPECT_EQ(request(port, "POST", "/login", "Content-Type: " + form + "\r\n",
                      "token=" + QByteArray(5000, 'x'))
                  .status,
              413);

    // kescomm-cli takes it from a file or the environment.
    const QString tokenFile = root() + "/token";
    writeAll(tokenFile, secret + "\n");
    const std::string url = "http://127.0.0.1:" + std::to_string(port);
    EXPECT_TRUE(server.status({"--url", url, "--token-file", tokenFile.toStdString()})
                    .contains(QRegularExpression("\\nMill +idle")));
    EXPECT_TRUE(server.status({"--url", url}, {"KESCOMM_TOKEN=" + secret.toStdString()})
                    .contains(QRegularExpression("\\nMill +idle")));
    EXPECT_TRUE(server.status({"--url", url}).contains("needs the access token"));

    // Neither the token nor a session ever reaches the log.
    const QString log = server.log();
    EXPECT_FALSE(log.contains(QString::fromLatin1(secret)));
    EXPECT_FALSE(log.contains(QString::fromLatin1(session.mid(16))));
    EXPECT_TRUE(log.contains("access token needed")) << log.toStdString();
}

TEST_F(DncWebTest, AnAddressBeyondLoopbackWithoutATokenStopsTheStart)
{
    Server server(root());
    server.write("HTTP=0.0.0.0:" + QByteArray::number(freePort()) + "\n", QByteArray());
    server.start();
    const int status = server.process().waitForExit(10s);
    EXPECT_NE(status, 0);
    EXPECT_NE(status, -1);
    EXPECT_TRUE(server.log().contains("HTTP TOKEN")) << server.log().toStdString();
}

TEST_F(DncWebTest, SlowOversizedAndTooManyClientsAreBounded)
{
    VirtualControl mill(root(), "mill", "haas");
    ASSERT_TRUE(mill.ready());
    const int port = freePort();
    Server server(root());
    server.write(http(port), machineSection("Mill", "haas", mill.line(), folder("mill")));
    server.start();
    ASSERT_TRUE(server.answers(port)) << server.log().toStdString();

    // Headers larger than the bound: refused or closed, never served.
    {
        Connection c(port);
        ASSERT_TRUE(c.send("GET /api/machines HTTP/1.1\r\nHost: x\r\nX-Big: " +
                           QByteArray(16 * 1024, 'a') + "\r\n\r\n"));
        bool closed = false;
        const Response r = parse(c.readToClose(15s, &closed));
        EXPECT_TRUE((r.status >= 400 && r.status < 500) || (r.status == 0 && closed)) << r.status;
    }
    {
        const Response r = get(port, "/api/machines?" + QByteArray(16 * 1024, 'q'));
        EXPECT_TRUE(r.status == 0 || (r.status >= 400 && r.status < 500)) << r.status;
    }

    auto threads = [&] {
        return QDir(QStringLiteral("/proc/%1/task").arg(server.process().pid()))
            .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
            .size();
    };
    const qsizetype before = threads();
    // A client that sends a header byte every 2 s is dropped by the
    // request's time limit.
    Connection slow(port);
    ASSERT_TRUE(slow.send("G"));
    const QByteArray rest = "ET /api/machines HTTP/1.1\r\nHost: x\r\nX-Slow: 1234567890\r\n\r\n";
    // The bound is 10 s; civetweb's own default would be 30 s, and the
    // whole request takes the drip two minutes.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    bool slowClosed = false;
    QByteArray slowGot;
    for (qsizetype i = 0;
         i < rest.size() && !slowClosed && std::chrono::steady_clock::now() < deadline; ++i) {
        slowGot += slow.readToClose(2s, &slowClosed);
        if (!slowClosed && !slow.send(rest.mid(i, 1)))
            slowClosed = true;
    }
    EXPECT_TRUE(slowClosed) << "the slow client was still held after 20 s";
    EXPECT_FALSE(slowGot.startsWith("HTTP/1.1 200")) << slowGot.toStdString();
    // More connections than threads, all idle: each is dropped by the
    // request time limit (the last ones once a thread takes them).
    std::vector<std::unique_ptr<Connection>> idle;
    for (int i = 0; i < 70; ++i) {
        idle.push_back(std::make_unique<Connection>(port));
        ASSERT_TRUE(idle.back()->connected());
    }
    // The server never ran more than its threads meanwhile.
    EXPECT_LE(threads(), before + 2);
    // The machine was served meanwhile, and the idle ones are gone.
    mill.command("request 1234");
    for (auto &c : idle) {
        bool closed = false;
        c->readToClose(30s, &closed);
        EXPECT_TRUE(closed);
    }
    EXPECT_EQ(get(port, "/api/machines").status, 200);
    ASSERT_TRUE(waitUntil([&] {
        return readAll(server.data() + "/audit.jsonl").contains("\"event\":\"sent\"");
    })) << server.log().toStdString();
}

TEST_F(DncWebTest, OpenPagesBeyondTheKeptConnectionsAreStillServed)
{
    // Kept-alive connections hold a thread each while they wait for the
    // next poll; with more pages open than threads, the ones beyond the
    // kept must still be answered, each poll on a connection of its own.
    constexpr int kKept = 48; // StatusWebServer::kKeptConnections
    constexpr int kPages = 70;
    VirtualControl mill(root(), "mill", "haas");
    ASSERT_TRUE(mill.ready());
    const int port = freePort();
    Server server(root());
    server.write(http(port), machineSection("Mill", "haas", mill.line(), folder("mill")));
    server.start();
    ASSERT_TRUE(server.answers(port)) << server.log().toStdString();

    std::vector<std::unique_ptr<Connection>> pages(kPages);
    const QByteArray poll = "GET /api/machines HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        int kept = 0;
        for (int i = 0; i < kPages; ++i) {
            // A page whose connection the server closed opens a new one, as
            // a browser does; one that kept it asks on it again.
            Response r;
            for (int attempt = 0; attempt < 2 && r.status == 0; ++attempt) {
                if (!pages[i] || attempt > 0)
                    pages[i] = std::make_unique<Connection>(port);
                if (pages[i]->send(poll))
                    r = parse(pages[i]->readAnswer(15s));
            }
            ASSERT_EQ(r.status, 200) << "page " << i;
            EXPECT_EQ(machineRow(r.json(), "Mill")["name"].toString(), "Mill");
            // A browser told to close does, and the thread is free for the next page.
            if (r.header("connection").toLower() == "close")
                pages[i].reset();
            else
                ++kept;
        }
        // Polls on kept connections, and never more of them than the bound.
        EXPECT_GT(kept, 0);
        EXPECT_LE(kept, kKept);
    }
}
