#pragma once
// The app's backend session for the ITSM and support routes: the cookies and the bearer token of
// the sign-in, renewed by the responses of authenticated requests and dropped by a 401. Every
// session carries the holder's generation at its making, so an answer to a request sent with an
// older session never renews or drops a newer one.
//
// Secrets never leave through a text form: a session prints as its generation, its number of
// cookies and "token <redacted>". Runs on the app's event loop.

#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "app/itsm/change_notifier.h"
#include "app/itsm/model/json_read.h"

class QDebug;

// Names to values in the order each name was first set; setting a name again keeps its place.
template <typename Value>
class OrderedTextMap {
public:
    using Entry = std::pair<QString, Value>;

    const Value* find(const QString& name) const {
        const auto at = index_.constFind(name);
        return at == index_.constEnd() ? nullptr : &entries_[*at].second;
    }
    bool contains(const QString& name) const { return index_.contains(name); }
    void set(const QString& name, Value value) {
        const auto at = index_.constFind(name);
        if (at != index_.constEnd()) {
            entries_[*at].second = std::move(value);
            return;
        }
        index_.insert(name, entries_.size());
        entries_.emplace_back(name, std::move(value));
    }
    bool remove(const QString& name) {
        const auto at = index_.constFind(name);
        if (at == index_.constEnd()) return false;
        const std::size_t position = *at;
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(position));
        index_.remove(name);
        for (auto& slot : index_) {
            if (slot > position) --slot;
        }
        return true;
    }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }
    bool operator==(const OrderedTextMap& other) const { return entries_ == other.entries_; }

private:
    std::vector<Entry> entries_;
    QHash<QString, std::size_t> index_;
};

// Live cookies of a session.
using ItsmCookies = OrderedTextMap<QString>;
// Cookies as a Set-Cookie header gives them: none marks a deleted cookie.
using SetCookies = OrderedTextMap<std::optional<QString>>;

// One folded Set-Cookie text split into one text per cookie: at every comma followed by optional
// white space, a cookie-name token and "=", so the comma of an Expires date never splits.
QStringList parseSetCookieList(const QString& text);
// The cookies of one Set-Cookie text (split as above). A piece without a name before its first
// "=" is skipped; an empty value or a Max-Age below 1 marks the cookie deleted; a later cookie of
// the same name replaces the value of the earlier one and keeps its place.
SetCookies parseSetCookie(const QString& text);
// The cookies of several header values, in order.
SetCookies parseSetCookie(const QStringList& values);
// A decoded JSON value: a text, or a list whose text elements count (others are ignored);
// anything else has no cookies.
SetCookies parseSetCookie(const jsonRead::Json& value);

class ItsmSession {
public:
    ItsmSession(ItsmCookies cookies, QString token, std::int64_t generation, std::optional<QString> account);

    const ItsmCookies& cookies() const { return cookies_; }
    const QString& token() const { return token_; }
    std::int64_t generation() const { return generation_; }
    // "<organisation id>:<user id>", or none when the sign-in did not give both as whole numbers.
    const std::optional<QString>& account() const { return account_; }

    // "name=value; name=value" in cookie order.
    QString cookieHeader() const;
    // "Bearer <token>".
    QString authorizationHeader() const;
    // "ItsmSession(generation <g>, <n> cookie(s), token <redacted>)": the only form for logs.
    QString toString() const;

private:
    ItsmCookies cookies_;
    QString token_;
    std::int64_t generation_;
    std::optional<QString> account_;
};

QDebug operator<<(QDebug debug, const ItsmSession& session);

class ItsmSessionHolder {
public:
    ItsmSessionHolder();
    ItsmSessionHolder(const ItsmSessionHolder&) = delete;
    ItsmSessionHolder& operator=(const ItsmSessionHolder&) = delete;

    const std::optional<ItsmSession>& session() const { return session_; }
    // Raised by one for every new session; never goes back.
    std::int64_t generation() const { return generation_; }

    // A session from the sign-in's answer: `token` a text that is not blank, `setCookie` a
    // Set-Cookie text or list holding a live "usersessionid". True when a session was made;
    // otherwise the current session stays.
    bool setFromLogin(const jsonRead::Json& token, const std::optional<QString>& account, const jsonRead::Json& setCookie);
    // A response to a request sent with `sentWith`: renews the session when the response holds a
    // new "access-token" (its first value) and a live "usersessionid" together, and `sentWith` is
    // still the current session. True when renewed.
    bool applyResponse(const std::optional<QString>& accessTokenHeader, const ItsmSession& sentWith,
                       const QStringList& setCookieValues);
    // A 401 to a request sent with `session`: drops the session unless it was replaced meanwhile.
    bool invalidate(const ItsmSession& session);

    // "<organisation id>:<user id>" when both are whole numbers (integers, or floating-point
    // numbers without a fraction); none otherwise.
    static std::optional<QString> accountOf(const jsonRead::Json& organizationId, const jsonRead::Json& userId);

    // "ItsmSessionHolder(<the session's text form>)" or "ItsmSessionHolder(no session)".
    QString toString() const;

    [[nodiscard]] ChangeNotifier::Subscription listen(std::function<void()> listener) {
        return notifier_.listen(std::move(listener));
    }
    void addListener(std::function<void()> listener) { notifier_.addListener(std::move(listener)); }

private:
    void replace(ItsmCookies cookies, QString token, std::optional<QString> account);

    std::optional<ItsmSession> session_;
    std::int64_t generation_ = 0;
    ChangeNotifier notifier_;
};

// The app's one session holder, made at first use with no session and kept for the process.
class ItsmSessionHub {
public:
    static ItsmSessionHolder& app();
    // Hands the sign-in's answer over, its members as they came from JSON: `accessToken` is
    // "token" → "access", `cookies` the Set-Cookie text or list. Never raises: a failure is
    // reported and gives false.
    static bool captureLogin(const jsonRead::Json& accessToken, const jsonRead::Json& organizationId,
                             const jsonRead::Json& cookies, const jsonRead::Json& userId);
};
