#include "app/itsm/data/itsm_session.h"

#include <QDebug>
#include <QRegularExpression>

#include "app/itsm/itsm_warn.h"
#include "app/service/stack_trace.h"

namespace {

const QString kSessionCookie = QStringLiteral("usersessionid");

// A Max-Age value below 1: an optional sign and digits, zero or negative. Any length of digits
// counts, so a huge negative number still deletes.
bool maxAgeBelowOne(const QString& text) {
    QStringView rest = QStringView(text).trimmed();
    bool negative = false;
    if (!rest.isEmpty() && (rest.front() == u'-' || rest.front() == u'+')) {
        negative = rest.front() == u'-';
        rest = rest.mid(1);
    }
    if (rest.isEmpty()) return false;
    bool allZero = true;
    for (const QChar c : rest) {
        if (c < u'0' || c > u'9') return false;
        if (c != u'0') allZero = false;
    }
    return negative || allZero;
}

bool deletedByAttributes(const QStringList& pieces) {
    static const QString kMaxAge = QStringLiteral("max-age=");
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        const QString attribute = pieces[i].trimmed().toLower();
        if (attribute.startsWith(kMaxAge) && maxAgeBelowOne(attribute.mid(kMaxAge.size()))) return true;
    }
    return false;
}

void parseOne(const QString& cookie, SetCookies& into) {
    const QStringList pieces = cookie.split(u';');
    const QString pair = pieces.front().trimmed();
    const qsizetype equals = pair.indexOf(u'=');
    if (equals <= 0) return;
    const QString name = pair.left(equals).trimmed();
    QString value = pair.mid(equals + 1).trimmed();
    if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"')) value = value.mid(1, value.size() - 2);
    if (value.isEmpty() || deletedByAttributes(pieces)) {
        into.set(name, std::nullopt);
    } else {
        into.set(name, value);
    }
}

void parseFolded(const QString& text, SetCookies& into) {
    for (const QString& cookie : parseSetCookieList(text)) parseOne(cookie, into);
}

ItsmCookies liveOnly(const SetCookies& parsed) {
    ItsmCookies live;
    for (const auto& [name, value] : parsed) {
        if (value) live.set(name, *value);
    }
    return live;
}

}  // namespace

QStringList parseSetCookieList(const QString& text) {
    static const QRegularExpression kSplit(QStringLiteral(R"(,(?=\s*[!#$%&'*+.^_`|~0-9A-Za-z-]+=))"));
    return text.split(kSplit);
}

SetCookies parseSetCookie(const QString& text) {
    SetCookies cookies;
    parseFolded(text, cookies);
    return cookies;
}

SetCookies parseSetCookie(const QStringList& values) {
    SetCookies cookies;
    for (const QString& value : values) parseFolded(value, cookies);
    return cookies;
}

SetCookies parseSetCookie(const jsonRead::Json& value) {
    SetCookies cookies;
    if (value.is_string()) {
        parseFolded(QString::fromStdString(value.get<std::string>()), cookies);
    } else if (value.is_array()) {
        for (const auto& element : value) {
            if (element.is_string()) parseFolded(QString::fromStdString(element.get<std::string>()), cookies);
        }
    }
    return cookies;
}

ItsmSession::ItsmSession(ItsmCookies cookies, QString token, std::int64_t generation, std::optional<QString> account)
    : cookies_(std::move(cookies)), token_(std::move(token)), generation_(generation), account_(std::move(account)) {}

QString ItsmSession::cookieHeader() const {
    QString header;
    for (const auto& [name, value] : cookies_) {
        if (!header.isEmpty()) header += QStringLiteral("; ");
        header += name + u'=' + value;
    }
    return header;
}

QString ItsmSession::authorizationHeader() const { return QStringLiteral("Bearer ") + token_; }

QString ItsmSession::toString() const {
    return QStringLiteral("ItsmSession(generation %1, %2 cookie(s), token <redacted>)").arg(generation_).arg(cookies_.size());
}

QDebug operator<<(QDebug debug, const ItsmSession& session) {
    QDebugStateSaver saver(debug);
    debug.noquote() << session.toString();
    return debug;
}

ItsmSessionHolder::ItsmSessionHolder() : notifier_(QStringLiteral("ItsmSessionHolder")) {}

bool ItsmSessionHolder::setFromLogin(const jsonRead::Json& token, const std::optional<QString>& account,
                                     const jsonRead::Json& setCookie) {
    if (!token.is_string()) return false;
    const QString trimmed = QString::fromStdString(token.get<std::string>()).trimmed();
    if (trimmed.isEmpty()) return false;
    ItsmCookies cookies = liveOnly(parseSetCookie(setCookie));
    if (!cookies.contains(kSessionCookie)) return false;
    replace(std::move(cookies), trimmed, account);
    return true;
}

bool ItsmSessionHolder::applyResponse(const std::optional<QString>& accessTokenHeader, const ItsmSession& sentWith,
                                      const QStringList& setCookieValues) {
    if (!session_ || session_->generation() != sentWith.generation()) return false;
    const QString token = accessTokenHeader.value_or(QString()).trimmed();
    if (token.isEmpty()) return false;
    const SetCookies parsed = parseSetCookie(setCookieValues);
    const std::optional<QString>* renewed = parsed.find(kSessionCookie);
    if (renewed == nullptr || !renewed->has_value()) return false;
    const QString* current = session_->cookies().find(kSessionCookie);
    if (current != nullptr && *current == **renewed && token == session_->token()) return false;
    ItsmCookies cookies = session_->cookies();
    for (const auto& [name, value] : parsed) {
        if (value) {
            cookies.set(name, *value);
        } else {
            cookies.remove(name);
        }
    }
    replace(std::move(cookies), token, session_->account());
    return true;
}

bool ItsmSessionHolder::invalidate(const ItsmSession& session) {
    if (!session_ || session_->generation() != session.generation()) return false;
    session_.reset();
    notifier_.notify();
    return true;
}

std::optional<QString> ItsmSessionHolder::accountOf(const jsonRead::Json& organizationId, const jsonRead::Json& userId) {
    const std::optional<std::int64_t> organization = jsonRead::readInt(organizationId);
    const std::optional<std::int64_t> user = jsonRead::readInt(userId);
    if (!organization || !user) return std::nullopt;
    return QStringLiteral("%1:%2").arg(*organization).arg(*user);
}

QString ItsmSessionHolder::toString() const {
    return QStringLiteral("ItsmSessionHolder(") + (session_ ? session_->toString() : QStringLiteral("no session")) + u')';
}

void ItsmSessionHolder::replace(ItsmCookies cookies, QString token, std::optional<QString> account) {
    ++generation_;
    session_.emplace(std::move(cookies), std::move(token), generation_, std::move(account));
    notifier_.notify();
}

ItsmSessionHolder& ItsmSessionHub::app() {
    static ItsmSessionHolder holder;
    return holder;
}

bool ItsmSessionHub::captureLogin(const jsonRead::Json& accessToken, const jsonRead::Json& organizationId,
                                  const jsonRead::Json& cookies, const jsonRead::Json& userId) {
    try {
        if (app().setFromLogin(accessToken, ItsmSessionHolder::accountOf(organizationId, userId), cookies)) return true;
        itsmWarn(QStringLiteral("ItsmSession: the login answer holds no token or no \"usersessionid\" cookie; session kept"));
        return false;
    } catch (...) {
        reportFailure(QStringLiteral("ItsmSession: the login pair was not taken"), std::current_exception(), StackTrace::here());
        return false;
    }
}
