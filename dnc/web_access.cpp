/*
 * Decides whether a request may read the page. An open page admits everyone; otherwise the
 * Authorization header is tried first, then the session cookie. Tokens and session ids are handled
 * here as SHA-256 hashes, so the table never holds an id that could be sent back as a cookie.
 * openSession checks no token itself: its caller must have had tokenMatches say yes first. The
 * session table is shared between threads, and even the const lookup takes the lock because it may
 * erase an expired entry.
 */
#include "dnc/web_access.h"

#include <QCryptographicHash>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <sys/random.h>

namespace
{

QByteArray hashOf(std::string_view text)
{
    return QCryptographicHash::hash(QByteArrayView(text.data(), qsizetype(text.size())),
                                    QCryptographicHash::Sha256);
}

} // namespace

bool constantTimeEqual(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    // Differing bits are gathered over the whole length instead of returning at the first
    // mismatch, which would show by its timing how many leading bytes were right.
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

WebAccess::WebAccess(QByteArray tokenHash) : tokenHash_(std::move(tokenHash)) {}

bool WebAccess::tokenMatches(std::string_view token) const
{
    // Both sides hashed first: the compare is over 32 bytes whatever the
    // length given.
    return !open() && !token.empty() && constantTimeEqual(hashOf(token), tokenHash_);
}

bool WebAccess::allows(const char *authorization, const char *cookie) const
{
    if (open())
        return true;
    if (authorization) {
        std::string_view a(authorization);
        constexpr std::string_view bearer = "Bearer ";
        // The strict size test keeps std::equal inside the header and skips a bare "Bearer ". Case
        // is ignored, so "bearer abc" gives the token "abc".
        if (a.size() > bearer.size() &&
            std::equal(bearer.begin(), bearer.end(), a.begin(),
                       [](char x, char y) { return std::tolower(x) == std::tolower(y); })) {
            a.remove_prefix(bearer.size());
            while (!a.empty() && a.front() == ' ')
                a.remove_prefix(1);
            while (!a.empty() && a.back() == ' ')
                a.remove_suffix(1);
            if (tokenMatches(a))
                return true;
        }
    }
    // A wrong or malformed token is not a refusal yet: a valid cookie still lets the request in.
    const std::string id = sessionOf(cookie);
    return !id.empty() && sessionValid(id);
}

std::string WebAccess::sessionOf(const char *cookie)
{
    if (!cookie)
        return std::string();
    std::string_view c(cookie);
    while (!c.empty()) {
        const std::size_t semi = c.find(';');
        std::string_view part = c.substr(0, semi);
        while (!part.empty() && part.front() == ' ')
            part.remove_prefix(1);
        // The '=' must follow the name at once, so a cookie whose longer name merely starts the
        // same is passed over.
        if (part.size() > kCookieName.size() && part.substr(0, kCookieName.size()) == kCookieName &&
            part[kCookieName.size()] == '=')
            return std::string(part.substr(kCookieName.size() + 1));
        if (semi == std::string_view::npos)
            break;
        c.remove_prefix(semi + 1);
    }
    return std::string();
}

bool WebAccess::sessionValid(const std::string &id) const
{
    const QByteArray key = hashOf(id);
    const std::lock_guard lock(mutex_);
    const auto it = sessions_.find(key);
    if (it == sessions_.end())
        return false;
    // The age runs from the login and is not renewed by use.
    if (Clock::now() - it->second > kSessionLifetime) {
        sessions_.erase(it);
        return false;
    }
    return true;
}

std::string WebAccess::openSession()
{
    unsigned char raw[32];
    std::size_t got = 0;
    // getrandom may give fewer bytes than asked or be interrupted by a signal, so it is called
    // until all 32 are there.
    while (got < sizeof raw) {
        const ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::string();
        got += std::size_t(n);
    }
    const QByteArray id =
        QByteArray(reinterpret_cast<const char *>(raw), sizeof raw)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    std::string text = id.toStdString();
    const auto now = Clock::now();
    const std::lock_guard lock(mutex_);
    // Expired sessions go first, so a live one is ended only when the table is still full: at 256
    // the oldest goes and the new one makes 256 again.
    std::erase_if(sessions_, [&](const auto &s) { return now - s.second > kSessionLifetime; });
    while (sessions_.size() >= kMaxSessions)
        sessions_.erase(
            std::min_element(sessions_.begin(), sessions_.end(),
                             [](const auto &a, const auto &b) { return a.second < b.second; }));
    sessions_[hashOf(text)] = now;
    return text;
}

void WebAccess::closeSession(const char *cookie)
{
    const std::string id = sessionOf(cookie);
    if (id.empty())
        return;
    const QByteArray key = hashOf(id);
    const std::lock_guard lock(mutex_);
    sessions_.erase(key);
}
