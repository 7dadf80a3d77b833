#pragma once
// The status page's HTTP server: civetweb's context with its bounds, and
// the routes. Read only: every answer comes from the published snapshot,
// the audit log or a machine's folder, and nothing in a request can change
// a machine or a file.
//
// Requests are handled in civetweb's worker threads (at most kThreads at
// once, each one connection); they read the board and files and never a
// QObject, so a slow reader costs the machines nothing.
#include "dnc/status_api.h"
#include "dnc/status_snapshot.h"
#include "dnc/web_access.h"
#include "dnc/web_settings.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct mg_connection;
struct mg_context;

class StatusWebServer
{
public:
    // Connections served at once; more wait in the queue, then in the
    // kernel's backlog.
    static constexpr int kThreads = 64;
    // A request (line, headers and body) must have come whole by then, so
    // a client that sends a byte now and then is dropped.
    static constexpr int kRequestTimeoutMs = 10000;
    // The request line and headers together.
    static constexpr int kMaxRequestBytes = 8192;
    // An idle kept-alive connection is closed after this: longer than the
    // page's poll (500 ms) and a script's (1 s), so a poll finds its
    // connection open and costs no new one.
    static constexpr int kKeepAliveMs = 2000;
    // A kept connection holds its thread while it waits for the next poll,
    // so only this many are kept; beyond them an answer says "Connection:
    // close", the client closes, and the other threads stay free to serve
    // pages beyond the kept ones, on a new connection each poll. (civetweb
    // takes no close from a handler; a client that ignores it holds its
    // thread kKeepAliveMs, less than a slow client's kRequestTimeoutMs.)
    static constexpr int kKeptConnections = 48;
    static constexpr qint64 kMaxLoginBody = 4096;

    StatusWebServer(const StatusBoard &board, const QString &auditPath);
    ~StatusWebServer();
    StatusWebServer(const StatusWebServer &) = delete;
    StatusWebServer &operator=(const StatusWebServer &) = delete;

    // Listens as `settings` say; false with `error` set when it cannot.
    bool start(const WebSettings &settings, QString &error);
    void stop();
    bool running() const { return context_ != nullptr; }

private:
    struct Answer;
    struct ListAnswer;
    static int handleRequest(mg_connection *conn, void *self);
    static void connectionClosed(const mg_connection *conn);
    // "close" when this answer must close its connection, else null.
    const char *connectionAfter(mg_connection *conn);
    // Whether the connection stays open after this answer.
    bool keepsOpen(mg_connection *conn);
    using Header = std::pair<std::string, std::string>;
    // The status line and headers up to the Date and Connection ones.
    static QByteArray headLines(mg_connection *conn, int status,
                                const std::vector<Header> &headers);
    QByteArray responseHead(mg_connection *conn, int status, const std::vector<Header> &headers);
    std::shared_ptr<const ListAnswer> listAnswer(mg_connection *conn,
                                                 const StatusSnapshot &snapshot);
    int serveList(mg_connection *conn, const StatusSnapshot &snapshot, bool head);
    int serve(mg_connection *conn);
    int answer(mg_connection *conn, const Answer &a, bool head);
    // 404: no such page, machine or program (also one that may not be
    // shown), all alike.
    int answerNotFound(mg_connection *conn, bool head);
    int serveProgram(mg_connection *conn, const QString &folder, const QString &name, bool head);
    int login(mg_connection *conn, bool head);
    int logout(mg_connection *conn);
    int refuse(mg_connection *conn, bool head, const QString &message);

    const StatusBoard &board_;
    StatusApi api_;
    std::unique_ptr<WebAccess> access_;
    mg_context *context_ = nullptr;
    std::atomic<int> kept_{0};
    // The machines' list answer of the latest snapshot asked for: polled by
    // every open page, so made once per snapshot.
    std::mutex listMutex_;
    std::shared_ptr<const ListAnswer> list_;
};

// RFC 9110's date, "Sun, 06 Nov 1994 08:49:37 GMT", in English whatever
// the locale says.
constexpr int kHttpDateSize = 29;
void writeHttpDate(char *out, std::time_t seconds);
// A time as StatusApi::isoTime writes it (MachinesList::kNowSize
// characters, for the years 0 to 9999).
void writeIsoTime(char *out, qint64 msSinceEpoch);

// The path's segments, each percent-decoded on its own; false when one is
// badly encoded, empty, "." or "..", or holds NUL once decoded. A '/'
// decoded stays in its segment: a machine's name may hold one, and a
// program's segment must besides be a plain file name (ProgramFiles).
bool splitRequestPath(const char *path, std::vector<QString> &segments);
