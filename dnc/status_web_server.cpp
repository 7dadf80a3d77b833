/*
 * Serves the status page, its JSON and the machines' program files over HTTP with civetweb.
 * start() sets up the library and registers one handler for all paths; it leads to serve(), which
 * splits the path, checks access, takes the board's current snapshot and picks the answer.
 * Requests run on several worker threads at once and share the access object, the count of kept
 * connections and the cached machines' list, which has its own mutex. stop() must end those
 * threads before anything they use goes away.
 */
#include "dnc/status_web_server.h"

#include "dnc/program_files.h"
#include "dnc/web_assets.h"

#include <civetweb.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <mutex>
#include <unistd.h>

#ifndef KESCOMM_VERSION
#define KESCOMM_VERSION "unknown"
#endif

namespace
{

// Used both for the answers made here and for civetweb's own. The `data:` source is needed by the
// sign-in page's empty icon; styles and scripts must come from this server, so inline ones do not
// run.
constexpr const char *kSecurityHeaders[][2] = {
    {"Content-Security-Policy", "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
};
constexpr const char *kJson = "application/json; charset=utf-8";
constexpr const char *kHtml = "text/html; charset=utf-8";

// Gives -1 for anything but a hex digit, the string's closing NUL included; splitRequestPath()
// relies on that to stop at a cut-off escape.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool acceptsHtml(const mg_connection *conn)
{
    const char *accept = mg_get_header(conn, "Accept");
    return accept && std::strstr(accept, "text/html");
}

QByteArray htmlEscaped(const QString &text)
{
    return text.toHtmlEscaped().toUtf8();
}

// An empty message leaves the alert out. The form posts to /login, and serve() hands out the style
// sheet without a session so that the page can be shown styled.
QByteArray loginPage(const QString &message)
{
    QByteArray page =
        "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
        "<title>kescomm DNC: sign in</title><link rel=\"icon\" href=\"data:,\">"
        "<link rel=\"stylesheet\" href=\"/assets/app.css\"></head><body><main class=\"sign-in\">"
        "<h1>kescomm DNC</h1><p>This server's status page needs its access token.</p>";
    if (!message.isEmpty())
        page += "<p class=\"server-status down\" role=\"alert\">" + htmlEscaped(message) + "</p>";
    page +=
        "<form method=\"post\" action=\"/login\">"
        "<label for=\"token\">Access token</label>"
        "<input id=\"token\" name=\"token\" type=\"password\" autocomplete=\"current-password\" "
        "required autofocus><button type=\"submit\">Sign in</button></form>"
        "</main></body></html>\n";
    return page;
}

// Both begin with a line end because they follow directly on the Date header's value, and both end
// with the blank line that closes the head.
constexpr std::string_view kKeepAlive = "\r\nConnection: keep-alive\r\n\r\n";
constexpr std::string_view kClose = "\r\nConnection: close\r\n\r\n";

// `digits` decimal digits of `value`, zero-padded.
char *writeDigits(char *out, long value, int digits)
{
    // Filled from the right, so 7 in three digits gives "007"; higher digits that do not fit are
    // dropped. No NUL is written.
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = char('0' + value % 10);
        value /= 10;
    }
    return out + digits;
}

// The wall clock for an answer, as its Date header and as the list's
// "now". The date and the seconds' part of "now" change once a second, so
// each thread makes them then and only writes the milliseconds after.
struct AnswerClock {
    char date[kHttpDateSize];
    char now[MachinesList::kNowSize];

    AnswerClock()
    {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        // No real clock reading is expected to be -1, so a thread's first answer fills both
        // buffers.
        thread_local std::time_t second = -1;
        thread_local char lastDate[kHttpDateSize];
        thread_local char lastNow[MachinesList::kNowSize];
        if (ts.tv_sec != second) {
            second = ts.tv_sec;
            writeHttpDate(lastDate, second);
            writeIsoTime(lastNow, qint64(second) * 1000);
        }
        std::memcpy(date, lastDate, sizeof date);
        std::memcpy(now, lastNow, sizeof now);
        // The milliseconds start at index 20, after "yyyy-MM-ddTHH:mm:ss."; 42000000 ns becomes
        // "042".
        writeDigits(now + 20, ts.tv_nsec / 1000000, 3);
    }
};

void initLibrary()
{
    // Once per process, however many servers are made or restarted.
    static std::once_flag once;
    std::call_once(once, [] { mg_init_library(0); });
}

} // namespace

// What answer() needs to write a whole response. Content-Type, Content-Length and Cache-Control
// are derived there, so `headers` holds just the extra ones.
struct StatusWebServer::Answer {
    int status = 200;
    std::string contentType = kJson;
    QByteArray body;
    std::vector<std::pair<std::string, std::string>> headers;
    bool store = false; // may be kept by the browser (assets)
};

// The machines' list with its heads made ready, shared by the workers and not changed once it is
// in `list_`. `generation` and `started` together tell which snapshot it belongs to.
struct StatusWebServer::ListAnswer {
    std::uint64_t generation = 0;
    qint64 started = 0;
    // Up to the Date header's value, for a 200 and for a 304.
    QByteArray full;
    QByteArray notModified;
    MachinesList list;
};

// Writes 29 characters and no NUL, always in UTC and with English names whatever the locale. The
// names are cut from the tables by offset: weekday 4 starts at 12, "Thu".
void writeHttpDate(char *out, std::time_t seconds)
{
    static constexpr char kDays[] = "SunMonTueWedThuFriSat";
    static constexpr char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    std::tm t{};
    gmtime_r(&seconds, &t);
    char *p = out;
    p = std::copy_n(kDays + 3 * t.tm_wday, 3, p);
    p = std::copy_n(", ", 2, p);
    p = writeDigits(p, t.tm_mday, 2);
    *p++ = ' ';
    p = std::copy_n(kMonths + 3 * t.tm_mon, 3, p);
    *p++ = ' ';
    p = writeDigits(p, long(t.tm_year) + 1900, 4);
    *p++ = ' ';
    p = writeDigits(p, t.tm_hour, 2);
    *p++ = ':';
    p = writeDigits(p, t.tm_min, 2);
    *p++ = ':';
    p = writeDigits(p, t.tm_sec, 2);
    std::copy_n(" GMT", 4, p);
}

// The doubled remainder keeps the milliseconds within 0 to 999 for times before 1970 too: -1 gives
// 999 ms and second -1, which is 1969-12-31T23:59:59.999Z. Like the date above, the text has no
// NUL.
void writeIsoTime(char *out, qint64 msSinceEpoch)
{
    const qint64 ms = ((msSinceEpoch % 1000) + 1000) % 1000;
    const std::time_t seconds = std::time_t((msSinceEpoch - ms) / 1000);
    std::tm t{};
    gmtime_r(&seconds, &t);
    char *p = writeDigits(out, long(t.tm_year) + 1900, 4);
    *p++ = '-';
    p = writeDigits(p, t.tm_mon + 1, 2);
    *p++ = '-';
    p = writeDigits(p, t.tm_mday, 2);
    *p++ = 'T';
    p = writeDigits(p, t.tm_hour, 2);
    *p++ = ':';
    p = writeDigits(p, t.tm_min, 2);
    *p++ = ':';
    p = writeDigits(p, t.tm_sec, 2);
    *p++ = '.';
    p = writeDigits(p, long(ms), 3);
    *p = 'Z';
}

// Splits at '/' first and decodes after, so "/machines/A%2FB" gives "machines" and "A/B". "/"
// alone gives no segments and true; an empty segment, as in "//" or after a trailing '/', gives
// false. After false the segments may be half filled and must not be used.
bool splitRequestPath(const char *path, std::vector<QString> &segments)
{
    segments.clear();
    if (!path || path[0] != '/')
        return false;
    const char *p = path + 1;
    if (*p == '\0')
        return true;
    while (true) {
        QByteArray bytes;
        for (; *p && *p != '/'; ++p) {
            if (*p == '%') {
                // The second digit is looked at only if the first was valid, so a path ending in
                // '%' is not read past its NUL.
                const int hi = hexValue(p[1]);
                const int lo = hi < 0 ? -1 : hexValue(p[2]);
                if (lo < 0)
                    return false;
                bytes += char(hi * 16 + lo);
                p += 2;
            } else {
                bytes += *p;
            }
        }
        // A '/' or '\\' decoded may stay: a machine's name is looked up, never
        // a path, and a file's segment must be a plain name besides.
        const QString s = QString::fromUtf8(bytes);
        // Tested on the decoded bytes, so "%2e%2e" is refused just as ".." is, and so is an
        // encoded NUL.
        if (bytes.isEmpty() || bytes == "." || bytes == ".." || bytes.contains('\0'))
            return false;
        segments.push_back(s);
        if (*p == '\0')
            return true;
        ++p; // the '/'
    }
}

StatusWebServer::StatusWebServer(const StatusBoard &board, const QString &auditPath)
    : board_(board), api_(auditPath, QStringLiteral(KESCOMM_VERSION))
{
}

StatusWebServer::~StatusWebServer()
{
    // The workers use the members, so they must end before the members are destroyed.
    stop();
}

// May be called again with other settings: a running server is stopped first. On false `error`
// says why and nothing is left running.
bool StatusWebServer::start(const WebSettings &settings, QString &error)
{
    stop();
    initLibrary();
    if (settings.address.contains(u':') && !mg_check_feature(MG_FEATURES_IPV6)) {
        error = QStringLiteral("the civetweb library here was built without IPv6; give an "
                               "IPv4 address in [DNC] HTTP");
        return false;
    }
    // Must exist before the handler is registered, since serve() uses it without a null check.
    access_ = std::make_unique<WebAccess>(settings.tokenHash);
    kept_ = 0;
    // The options array holds bare pointers into these strings, so they have to be named variables
    // that live until mg_start2() has returned.
    const std::string listen = settings.listeningPort().toStdString();
    const std::string threads = std::to_string(kThreads);
    const std::string timeout = std::to_string(kRequestTimeoutMs);
    const std::string maxRequest = std::to_string(kMaxRequestBytes);
    const std::string keepAlive = std::to_string(kKeepAliveMs);
    // civetweb's own answers (a broken or oversized request) carry the
    // page's headers too; ours add them themselves.
    std::string extra;
    for (const auto &h : kSecurityHeaders)
        extra += std::string(extra.empty() ? "" : "\r\n") + h[0] + ": " + h[1];
    const char *options[] = {
        "listening_ports", listen.c_str(), "num_threads", threads.c_str(), "request_timeout_ms",
        timeout.c_str(), "max_request_size", maxRequest.c_str(), "enable_keep_alive", "yes",
        "keep_alive_timeout_ms", keepAlive.c_str(), "connection_queue", "128", "tcp_nodelay", "1",
        // Paths are split and decoded here, segment by
        // segment: an encoded '/' must stay inside
        // its segment to be refused.
        "decode_url", "no", "additional_header", extra.c_str(), nullptr};
    mg_callbacks callbacks{};
    // civetweb's own complaints (a client gone, a timeout) are no event of
    // the server's; a request never reaches a log line.
    callbacks.log_message = [](const mg_connection *, const char *) { return 1; };
    // A worker takes connection after connection: each starts unkept.
    callbacks.init_connection = [](const mg_connection *, void **data) {
        *data = nullptr;
        return 0;
    };
    callbacks.connection_close = &StatusWebServer::connectionClosed;
    mg_init_data init{};
    init.callbacks = &callbacks;
    // connectionClosed() is given no pointer to the server and gets it back from here through the
    // context.
    init.user_data = this;
    init.configuration_options = options;
    char text[256] = {};
    unsigned code = 0;
    mg_error_data err{};
    err.code = &code;
    err.text = text;
    err.text_buffer_size = sizeof text;
    context_ = mg_start2(&init, &err);
    // civetweb may fail without a text, for which "failed" stands in. Dropping the access object
    // brings the server back to its stopped state.
    if (!context_) {
        error = QStringLiteral("cannot serve the status page on %1: %2")
                    .arg(QString::fromStdString(listen),
                         text[0] ? QString::fromLocal8Bit(text) : QStringLiteral("failed"));
        access_.reset();
        return false;
    }
    mg_set_request_handler(context_, "/", &StatusWebServer::handleRequest, this);
    // The access checks are the handler's own (WebAccess). Without a
    // handler of its own here civetweb looks for a ".htpasswd" beside the
    // document root at every request: a stat of a file that never exists.
    mg_set_auth_handler(
        context_, "/", [](mg_connection *, void *) { return 1; }, nullptr);
    return true;
}

void StatusWebServer::stop()
{
    if (context_) {
        // Waits for the worker threads to finish, which is why `access_` is reset only afterwards.
        // A second call finds no context and does no harm.
        mg_stop(context_);
        context_ = nullptr;
    }
    access_.reset();
}

int StatusWebServer::handleRequest(mg_connection *conn, void *self)
{
    // The status returned is never 0, which would tell civetweb that the request was not handled
    // and let it answer by itself.
    return static_cast<StatusWebServer *>(self)->serve(conn);
}

// Gives back the place a kept connection took in connectionAfter(). Null data means it never had
// one; clearing the data keeps a place from being given back twice.
void StatusWebServer::connectionClosed(const mg_connection *conn)
{
    if (!mg_get_user_connection_data(conn))
        return;
    auto *self = static_cast<StatusWebServer *>(mg_get_user_data(mg_get_context(conn)));
    self->kept_.fetch_sub(1);
    mg_set_user_connection_data(conn, nullptr);
}

// Returns null if the connection may stay open and "close" if not. The first call may take one of
// the kKeptConnections places, marked by the connection's user data; later calls find the mark and
// take no other.
const char *StatusWebServer::connectionAfter(mg_connection *conn)
{
    if (mg_get_user_connection_data(conn))
        return nullptr;
    // A connection is kept from its first answer on, or never: the kept
    // ones keep their threads, the others turn over at every answer.
    if (kept_.fetch_add(1) < kKeptConnections) {
        mg_set_user_connection_data(conn, this);
        return nullptr;
    }
    kept_.fetch_sub(1);
    return "close";
}

bool StatusWebServer::keepsOpen(mg_connection *conn)
{
    // What civetweb itself does after the answer: the client's wish, and
    // HTTP/1.1 keeps a connection unless it says otherwise.
    const char *connection = mg_get_header(conn, "Connection");
    const mg_request_info *ri = mg_get_request_info(conn);
    const bool wanted = connection ? strcasestr(connection, "keep-alive") != nullptr
                                   : ri->http_version && std::strcmp(ri->http_version, "1.1") == 0;
    // The client's wish comes first, so a connection that will close anyway takes no place.
    return wanted && connectionAfter(conn) == nullptr;
}

// Leaves out the blank line that ends a head, so that callers can add the Date and Connection
// headers, which vary from answer to answer.
QByteArray StatusWebServer::headLines(mg_connection *conn, int status,
                                      const std::vector<Header> &headers)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' +
                     mg_get_response_code_text(conn, status) + "\r\n";
    for (const auto &h : kSecurityHeaders)
        out += QByteArray(h[0]) + ": " + h[1] + "\r\n";
    for (const auto &[name, value] : headers)
        out += QByteArray::fromStdString(name) + ": " + QByteArray::fromStdString(value) + "\r\n";
    return out;
}

QByteArray StatusWebServer::responseHead(mg_connection *conn, int status,
                                         const std::vector<Header> &headers)
{
    // The status line and every header in one piece, sent with the body's
    // start in one write: civetweb's own header calls send each line as a
    // TCP segment of its own (the page asks for no delay), a dozen wake-ups
    // of the client and of loopback TCP per answer.
    const AnswerClock clock;
    QByteArray out = headLines(conn, status, headers);
    out += "Date: ";
    out.append(clock.date, kHttpDateSize);
    // A caller that set its own Connection header, as login() does for an oversized form, must not
    // get a second one, and no place is taken for it.
    const bool connection = std::any_of(headers.begin(), headers.end(),
                                        [](const Header &h) { return h.first == "Connection"; });
    if (connection)
        out += "\r\n\r\n";
    else
        out.append(keepsOpen(conn) ? kKeepAlive : kClose);
    return out;
}

// Returns the cached answer if it was made from this snapshot, and otherwise makes one and offers
// it to the cache. The caller's shared pointer keeps its answer alive even if another thread
// replaces `list_` meanwhile.
std::shared_ptr<const StatusWebServer::ListAnswer>
StatusWebServer::listAnswer(mg_connection *conn, const StatusSnapshot &snapshot)
{
    const qint64 started = snapshot.started.toMSecsSinceEpoch();
    // The generation alone is not enough: a new publisher counts from 1 again, and its start time
    // tells the two apart.
    const auto fits = [&](const std::shared_ptr<const ListAnswer> &a) {
        return a && a->generation == snapshot.generation && a->started == started;
    };
    {
        const std::lock_guard lock(listMutex_);
        if (fits(list_))
            return list_;
    }
    // Made outside the lock, so the other pages' polls of the answer before
    // wait for nothing; two made at once for the same snapshot are the same.
    auto made = std::make_shared<ListAnswer>();
    made->generation = snapshot.generation;
    made->started = started;
    made->list = api_.machines(snapshot);
    const std::string etag = made->list.etag.toStdString();
    // The clock's text has a fixed size, so the length can be worked out once though "now" differs
    // in each answer.
    const qsizetype length =
        made->list.beforeNow.size() + MachinesList::kNowSize + made->list.afterNow.size();
    made->full = headLines(conn, 200,
                           {{"Cache-Control", "no-store"},
                            {"ETag", etag},
                            {"Content-Type", kJson},
                            {"Content-Length", std::to_string(length)}}) +
                 "Date: ";
    made->notModified =
        headLines(conn, 304, {{"Cache-Control", "no-store"}, {"ETag", etag}}) + "Date: ";
    const std::lock_guard lock(listMutex_);
    // A slower reader's older snapshot does not replace a newer one's answer.
    if (!list_ || list_->started != started || list_->generation < made->generation)
        list_ = made;
    return made;
}

int StatusWebServer::serveList(mg_connection *conn, const StatusSnapshot &snapshot, bool head)
{
    const std::shared_ptr<const ListAnswer> a = listAnswer(conn, snapshot);
    const char *match = mg_get_header(conn, "If-None-Match");
    // Looks for the tag anywhere in the header, so a list of several tags or one with a weak "W/"
    // prefix matches too.
    const bool same =
        match && QByteArrayView(match, qsizetype(std::strlen(match))).contains(a->list.etag);
    const bool withBody = !same && !head;
    // A HEAD that does not match gets the head of the full answer, with the length of the body it
    // leaves out.
    const QByteArray &start = same ? a->notModified : a->full;
    const std::string_view connection = keepsOpen(conn) ? kKeepAlive : kClose;
    const AnswerClock clock;
    // The answer in one write, as every other; each worker thread keeps
    // its buffer from answer to answer.
    thread_local std::string out;
    out.clear();
    out.append(start.constData(), size_t(start.size()));
    out.append(clock.date, kHttpDateSize);
    out.append(connection);
    if (withBody) {
        out.append(a->list.beforeNow.constData(), size_t(a->list.beforeNow.size()));
        out.append(clock.now, MachinesList::kNowSize);
        out.append(a->list.afterNow.constData(), size_t(a->list.afterNow.size()));
    }
    mg_write(conn, out.data(), out.size());
    return same ? 304 : 200;
}

int StatusWebServer::answer(mg_connection *conn, const Answer &a, bool head)
{
    std::vector<Header> headers;
    // "no-cache" still lets the browser keep a copy but makes it ask again before using it;
    // "no-store" forbids the copy.
    headers.emplace_back("Cache-Control", a.store ? "no-cache" : "no-store");
    headers.insert(headers.end(), a.headers.begin(), a.headers.end());
    // A 304 has no body, so it gets neither type nor length. HEAD does get both, as a GET would.
    if (a.status != 304) {
        headers.emplace_back("Content-Type", a.contentType);
        headers.emplace_back("Content-Length", std::to_string(a.body.size()));
    }
    QByteArray out = responseHead(conn, a.status, headers);
    if (!head && a.status != 304)
        out += a.body;
    mg_write(conn, out.constData(), size_t(out.size()));
    return a.status;
}

// A browser, known by its Accept header, gets the sign-in form with `message` in it; other clients
// get JSON and do not see the message.
int StatusWebServer::refuse(mg_connection *conn, bool head, const QString &message)
{
    Answer a;
    a.status = 401;
    a.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"kescomm-dnc\"");
    if (acceptsHtml(conn)) {
        a.contentType = kHtml;
        a.body = loginPage(message);
    } else {
        a.body = "{\"error\":\"the status page needs its access token\"}";
    }
    return answer(conn, a, head);
}

int StatusWebServer::answerNotFound(mg_connection *conn, bool head)
{
    Answer a;
    a.status = 404;
    a.contentType = "text/plain; charset=utf-8";
    a.body = "not found\n";
    return answer(conn, a, head);
}

// The order of the checks matters. Sign-in, sign-out and assets come before the access check
// because they must work without a session; a route added above that check is open to everyone.
int StatusWebServer::serve(mg_connection *conn)
{
    const mg_request_info *ri = mg_get_request_info(conn);
    const std::string_view method = ri->request_method ? ri->request_method : "";
    const bool head = method == "HEAD";
    const auto json = [&](const ApiAnswer &api) {
        Answer a;
        a.status = api.status;
        a.body = api.body;
        return answer(conn, a, head);
    };
    const auto notFound = [&] { return answerNotFound(conn, head); };
    std::vector<QString> path;
    // A path that cannot be split is not answered at once: it goes through the access check first
    // and gets its 404 after it.
    const bool known = splitRequestPath(ri->local_uri_raw, path);
    const bool loginPath = known && path.size() == 1 && path[0] == u"login";
    const bool logoutPath = known && path.size() == 1 && path[0] == u"logout";
    if (method == "POST" && (loginPath || logoutPath))
        return loginPath ? login(conn, false) : logout(conn);
    if (method != "GET" && !head) {
        Answer a;
        a.status = 405;
        a.contentType = "text/plain; charset=utf-8";
        a.body = "only GET and HEAD\n";
        a.headers.emplace_back("Allow", loginPath || logoutPath ? "GET, HEAD, POST" : "GET, HEAD");
        return answer(conn, a, head);
    }
    if (loginPath)
        return login(conn, head);
    // The page's style and script hold no secret, and the sign-in form
    // needs its style before there is a session.
    if (known && path.size() == 2 && path[0] == u"assets") {
        const std::optional<WebAsset> asset = webAsset(path[1].toStdString());
        if (!asset)
            return notFound();
        Answer a;
        a.contentType = std::string(asset->contentType);
        a.body = QByteArray(asset->body.data(), qsizetype(asset->body.size()));
        a.store = true;
        return answer(conn, a, head);
    }
    if (!access_->allows(mg_get_header(conn, "Authorization"), mg_get_header(conn, "Cookie")))
        return refuse(conn, head, QString());
    if (!known)
        return notFound();

    // One snapshot serves the whole request. Holding it here keeps the machine pointer found below
    // valid while newer snapshots are published.
    const std::shared_ptr<const StatusSnapshot> snapshot = board_.current();
    const auto page = [&](const char *name) {
        const std::optional<WebAsset> asset = webAsset(name);
        if (!asset)
            return notFound();
        Answer a;
        a.contentType = std::string(asset->contentType);
        a.body = QByteArray(asset->body.data(), qsizetype(asset->body.size()));
        return answer(conn, a, head);
    };
    const size_t n = path.size();
    if (n == 0)
        return page("index.html");
    if (path[0] == u"machines" && n >= 2) {
        const MachineSnapshot *m = snapshot->find(path[1]);
        if (!m)
            return notFound();
        if (n == 2)
            return page("machine.html");
        // The folder comes from the snapshot; the URL gives just the machine to look up and the
        // file's name.
        if (n == 4 && path[2] == u"programs")
            return serveProgram(conn, m->folder, path[3], head);
        if (n == 4 && path[2] == u"failed")
            return serveProgram(conn, m->failedFolder, path[3], head);
        return notFound();
    }
    // A path under /api/machines that fits none of these forms falls through to the 404 at the
    // end.
    if (path[0] == u"api" && n >= 2 && path[1] == u"machines") {
        if (n == 2)
            return serveList(conn, *snapshot, head);
        if (n == 3)
            return json(api_.machine(*snapshot, path[2]));
        // civetweb gives a null query when the URL has no '?', and a string_view must not be made
        // from a null pointer.
        if (n == 4 && path[3] == u"events")
            return json(api_.events(*snapshot, path[2], ri->query_string ? ri->query_string : ""));
        if (n == 4 && path[3] == u"programs")
            return json(api_.programs(*snapshot, path[2]));
    }
    return notFound();
}

// Sends one file from `folder` as plain text, piece by piece, so a large program is not held in
// memory whole.
int StatusWebServer::serveProgram(mg_connection *conn, const QString &folder, const QString &name,
                                  bool head)
{
    qint64 size = 0;
    const int fd = ProgramFiles(folder).open(name, size);
    if (fd < 0)
        return answerNotFound(conn, head);
    QByteArray out = responseHead(conn, 200,
                                  {{"Cache-Control", "no-store"},
                                   {"Content-Type", "text/plain; charset=utf-8"},
                                   {"Content-Disposition", "inline"},
                                   {"Content-Length", std::to_string(size)}});
    // Counts down the bytes promised in Content-Length, so a file that grows meanwhile is not sent
    // past that length. For HEAD it is 0 and nothing is read.
    qint64 left = head ? 0 : size;
    // On the heap: civetweb's threads have stacks of 100 KB, and a piece
    // of this size on one leaves too little for what the answer calls.
    std::vector<char> buffer(64 * 1024);
    // The first pass sends the head together with the first piece; for HEAD or an empty file it
    // sends the head alone and ends. A file of 153600 bytes goes out in pieces of 65536, 65536 and
    // 22528, after which `left` is 0. A failed write ends the loop too.
    while (true) {
        const ssize_t got = left > 0 ? ::read(fd, buffer.data(),
                                              size_t(std::min<qint64>(left, qint64(buffer.size()))))
                                     : 0;
        if (got > 0) {
            out.append(buffer.data(), got);
            left -= got;
        }
        if (mg_write(conn, out.constData(), size_t(out.size())) <= 0 || got <= 0 || left <= 0)
            break;
        out.clear();
    }
    ::close(fd);
    return 200;
}

// Shows the form for GET and HEAD, and checks the posted token otherwise. A right token opens a
// session, whose id goes back in a cookie, and leads the browser to the page.
int StatusWebServer::login(mg_connection *conn, bool head)
{
    const mg_request_info *ri = mg_get_request_info(conn);
    if (std::string_view(ri->request_method) != "POST") {
        Answer a;
        a.contentType = kHtml;
        a.body = loginPage(QString());
        return answer(conn, a, head);
    }
    // A body past a sign-in's size is not read: the connection closes.
    const auto tooLarge = [&] {
        Answer a;
        a.status = 413;
        a.contentType = "text/plain; charset=utf-8";
        a.body = "the form is larger than a sign-in\n";
        a.headers.emplace_back("Connection", "close");
        return answer(conn, a, false);
    };
    if (ri->content_length > kMaxLoginBody)
        return tooLarge();
    QByteArray body;
    char chunk[1024];
    // The length is counted here as well because a request need not state it. Reading stops at
    // most one chunk past the limit, which is enough to tell that the form is too large.
    while (body.size() <= kMaxLoginBody) {
        const int got = mg_read(conn, chunk, sizeof chunk);
        if (got <= 0)
            break;
        body.append(chunk, got);
    }
    if (body.size() > kMaxLoginBody)
        return tooLarge();
    Answer a;
    // 303 makes the browser fetch the target with GET, so reloading the page does not post the
    // token again.
    a.status = 303;
    a.contentType = "text/plain; charset=utf-8";
    a.headers.emplace_back("Location", "/");
    // With open access there is no token to compare, so the browser goes straight to the page
    // without a cookie.
    if (access_->open())
        return answer(conn, a, false);
    char token[1024];
    // The result is the decoded token's length, or negative if the field is missing or does not
    // fit; an empty token gives 0 and is refused as well.
    const int n = mg_get_var(body.constData(), size_t(body.size()), "token", token, sizeof token);
    const bool right = n > 0 && access_->tokenMatches(std::string_view(token, size_t(n)));
    std::memset(token, 0, sizeof token);
    if (!right)
        return refuse(conn, false, QStringLiteral("That is not this server's access token."));
    const std::string session = access_->openSession();
    if (session.empty())
        return refuse(conn, false, QStringLiteral("The server cannot make a session now."));
    // Without an age the cookie lasts until the browser ends its session. HttpOnly hides it from
    // scripts, and SameSite=Strict keeps it out of requests that other sites start.
    a.headers.emplace_back("Set-Cookie", std::string(WebAccess::kCookieName) + '=' + session +
                                             "; HttpOnly; SameSite=Strict; Path=/");
    return answer(conn, a, false);
}

// Ends the session on the server and in the browser: an empty cookie of the same name and path
// with Max-Age=0 replaces the one set by login() and expires at once.
int StatusWebServer::logout(mg_connection *conn)
{
    access_->closeSession(mg_get_header(conn, "Cookie"));
    Answer a;
    a.status = 303;
    a.contentType = "text/plain; charset=utf-8";
    a.headers.emplace_back("Location", "/login");
    a.headers.emplace_back("Set-Cookie", std::string(WebAccess::kCookieName) +
                                             "=; HttpOnly; SameSite=Strict; Path=/; Max-Age=0");
    return answer(conn, a, false);
}
