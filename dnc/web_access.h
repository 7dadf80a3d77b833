#pragma once
// Who may read the status page: nobody needs to on loopback without a
// token; with one, a request carries it as `Authorization: Bearer <token>`
// or carries the cookie of a session that a login with it opened. Never
// in a URL: an address ends up in histories, proxies' logs and Referer
// headers.
//
// Safe to call from any thread (civetweb's workers all ask at once).
#include <QByteArray>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

class WebAccess
{
public:
    static constexpr std::string_view kCookieName = "kescomm_session";
    // Sessions kept at once; a login past it ends the oldest.
    static constexpr std::size_t kMaxSessions = 256;
    static constexpr std::chrono::hours kSessionLifetime{12};

    // `tokenHash`: the SHA-256 of the token, or empty for an open page.
    explicit WebAccess(QByteArray tokenHash);

    bool open() const { return tokenHash_.isEmpty(); }
    // The request's Authorization and Cookie headers (either may be null).
    bool allows(const char *authorization, const char *cookie) const;
    // True when `token` is the token (in constant time).
    bool tokenMatches(std::string_view token) const;
    // A new session's id for a login with the right token; empty when the
    // kernel gives no random bytes.
    std::string openSession();
    void closeSession(const char *cookie);

    // The value of our session cookie in a Cookie header; empty if none.
    static std::string sessionOf(const char *cookie);

private:
    using Clock = std::chrono::steady_clock;
    bool sessionValid(const std::string &id) const;

    QByteArray tokenHash_;
    mutable std::mutex mutex_;
    // Keyed by the id's hash, so a lookup's timing tells nothing of ids.
    mutable std::map<QByteArray, Clock::time_point> sessions_;
};

// True when `a` and `b` are equal, in a time that depends on their sizes
// only.
bool constantTimeEqual(const QByteArray &a, const QByteArray &b);
