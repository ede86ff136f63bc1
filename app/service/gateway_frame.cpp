/*
 * Reads text frames from the gateway and handles the URLs that go with them. `readFrame` parses
 * within size and depth limits, checks the frame's signature against the expected one, and only
 * then looks at `data` to choose a request. Problems are not thrown but returned as log lines in
 * the frame, with no request chosen. The remaining functions are stateless helpers that vet a page
 * URL, pick the domain for an OTP, add identity to a query and read a verification result.
 */
#include "app/service/gateway_frame.h"

#include <QUrlQuery>

#include <openssl/crypto.h>

#include <string>

#include "coreUtility/BoundedJson.h"

namespace gateway {

namespace {

using Json = nlohmann::json;
using Level = AppLogger::Level;

const QString kHidden = QStringLiteral("<hidden>");

QString fromJson(const Json& value) {
    // The `replace` handler swaps invalid UTF-8 for a replacement character, where the default
    // handler would throw.
    return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// The logged form of a sealed frame: its members other than `signature`, the gateway's
// signature hidden anywhere, at most kMaxLoggedChars characters.
QString frameForLog(const Json& parsed, const QString& signature) {
    Json copy = parsed;
    // Erasing by key throws on a value that is not an object, so callers must have checked the
    // type.
    copy.erase("signature");
    QString logged = fromJson(copy);
    // The empty check matters because replacing an empty string would insert the placeholder
    // between all characters. Hiding comes before the cut, so a signature lying across the limit
    // leaves no partial piece.
    if (!signature.isEmpty()) logged.replace(signature, kHidden);
    if (logged.size() > static_cast<qsizetype>(kMaxLoggedChars)) {
        // The right side is evaluated before the assignment, so the count shown is the length
        // before cutting. The suffix comes on top of the limit.
        logged = logged.left(static_cast<qsizetype>(kMaxLoggedChars)) + QStringLiteral("... (%1 characters)").arg(logged.size());
    }
    return logged;
}

QString refusalText(const boundedJson::Refusal& refusal) {
    switch (refusal.kind) {
        case boundedJson::Refusal::Kind::TooLarge:
            return QStringLiteral("frame larger than %1 bytes").arg(kMaxFrameBytes);
        case boundedJson::Refusal::Kind::TooDeep:
            return QStringLiteral("nested deeper than %1 levels").arg(kMaxFrameDepth);
        case boundedJson::Refusal::Kind::Invalid:
            break;
    }
    return QStringLiteral("%1 (at byte %2)").arg(QString::fromStdString(refusal.detail)).arg(refusal.byte);
}

// A member that must be text when present: its value, nothing when absent or null, or the
// reason the frame is ignored.
bool optionalText(const Json& object, const char* key, const char* shownName, std::optional<QString>& out,
                  std::vector<LogLine>& lines) {
    // Returns true with `out` untouched for a missing or null member; false means a warning was
    // added and the caller must drop the frame.
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_string()) {
        lines.push_back({Level::Warning, QStringLiteral("WebSocket: frame ignored: %1 is not text").arg(QLatin1String(shownName))});
        return false;
    }
    out = QString::fromStdString(it->get<std::string>());
    return true;
}

}  // namespace

Frame readFrame(const QString& text, const QString& signature) {
    Frame frame;
    // Kept in a named variable because the view passed to the parser points into it.
    const QByteArray utf8 = text.toUtf8();
    boundedJson::Limits limits;
    limits.maxBytes = kMaxFrameBytes;
    limits.maxDepth = kMaxFrameDepth;
    Json value;
    boundedJson::Refusal refusal;
    const bool parsed =
        boundedJson::parse(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())), limits, value, refusal);
    if (!parsed) {
        frame.lines.push_back({Level::Info, QStringLiteral("Error parsing JSON message: ") + refusalText(refusal)});
        return frame;
    }
    if (value.is_null()) {
        frame.lines.push_back({Level::Error, QStringLiteral("WebSocket: Recieved JSON not valid.")});
        return frame;
    }
    if (!value.is_object()) {
        frame.lines.push_back({Level::Info, QStringLiteral("Error parsing JSON message: the frame is not an object")});
        return frame;
    }

    const auto seal = value.find("signature");
    // Only a signature of the wrong type is reported here; a missing or null one is treated below
    // as not matching.
    if (seal != value.end() && !seal->is_string() && !seal->is_null()) {
        frame.lines.push_back({Level::Warning, QStringLiteral("WebSocket: frame ignored: signature is not text")});
        return frame;
    }
    const QByteArray given = (seal != value.end() && seal->is_string()) ? QByteArray::fromStdString(seal->get<std::string>())
                                                                         : QByteArray();
    // A missing or null signature is rejected without comparing, whatever the expected value is.
    if (seal == value.end() || seal->is_null() || !sameSecret(given, signature.toUtf8())) {
        frame.lines.push_back({Level::Info, QStringLiteral("WebSocket signature not matched.")});
        return frame;
    }
    // Set only after the signature matched, so a rejected frame carries no logged text.
    frame.loggedText = frameForLog(value, signature);

    const auto data = value.find("data");
    // A signed frame without `data` is returned with its logged text but no request and no
    // warning.
    if (data == value.end() || data->is_null()) return frame;
    if (!data->is_object()) {
        frame.lines.push_back({Level::Info, QStringLiteral("Error parsing JSON message: data is not an object")});
        return frame;
    }
    std::optional<QString> type;
    // Evaluation stops at the first member of the wrong type, so one warning is logged. Earlier
    // members may already be filled, hence the resets: with a text `URL` and a `domain` of 7,
    // `frame.url` was set and is cleared again.
    if (!optionalText(*data, "Type", "data.Type", type, frame.lines) ||
        !optionalText(*data, "URL", "data.URL", frame.url, frame.lines) ||
        !optionalText(*data, "domain", "data.domain", frame.domain, frame.lines)) {
        frame.url.reset();
        frame.domain.reset();
        return frame;
    }
    // The comparison is case-sensitive, and an unset `type` equals none of the names, so it ends
    // in the last branch and is logged as "null".
    if (type == QLatin1String("REGISTER")) {
        frame.request = Request::Register;
    } else if (type == QLatin1String("OTP")) {
        frame.request = Request::Otp;
    } else if (type == QLatin1String("RECONFIGURE_TUNNEL")) {
        frame.request = Request::ReconfigureTunnel;
    } else {
        frame.lines.push_back({Level::Info, QStringLiteral("Unknown message type: ") + type.value_or(QStringLiteral("null"))});
        frame.url.reset();
        frame.domain.reset();
    }
    return frame;
}

bool sameSecret(const QByteArray& a, const QByteArray& b) {
    // `CRYPTO_memcmp` takes a single length, so sizes must agree first. Its running time does not
    // depend on where the bytes differ, unlike an ordinary comparison.
    if (a.size() != b.size()) return false;
    return CRYPTO_memcmp(a.constData(), b.constData(), static_cast<std::size_t>(a.size())) == 0;
}

// Returns nothing when the page may be opened: a valid https URL with a host and no user name or
// password. Otherwise the text names only the scheme, not the URL, so an https address with a user
// name is reported as "(https)".
std::optional<QString> pageUrlRefusal(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.isValid() && !url.scheme().isEmpty() ? url.scheme() : QStringLiteral("not a URL");
    if (url.isValid() && scheme == QLatin1String("https") && !url.host().isEmpty() && url.userInfo().isEmpty()) {
        return std::nullopt;
    }
    return QStringLiteral("WebSocket: page URL refused (%1)").arg(scheme);
}

// The first non-empty source wins: the frame's own domain, the URL's `domain` query item, the
// URL's host, then "unknown". An empty `domain` therefore counts as missing.
QString otpDomain(const std::optional<QString>& domain, const std::optional<QString>& url) {
    if (domain && !domain->isEmpty()) return *domain;
    if (url) {
        const QUrl parsed(*url, QUrl::StrictMode);
        if (parsed.isValid()) {
            const QString fromQuery = QUrlQuery(parsed).queryItemValue(QStringLiteral("domain"), QUrl::FullyDecoded);
            if (!fromQuery.isEmpty()) return fromQuery;
            if (!parsed.host().isEmpty()) return parsed.host();
        }
    }
    return QStringLiteral("unknown");
}

QUrl withIdentity(const QUrl& url, long long orgId, long long userId) {
    QUrlQuery query(url);
    // `addQueryItem` appends and never replaces, so existing values go first. With ids 5 and 9,
    // the query "org_id=1&x=2" becomes "x=2&org_id=5&user_id=9".
    query.removeAllQueryItems(QStringLiteral("org_id"));
    query.removeAllQueryItems(QStringLiteral("user_id"));
    query.addQueryItem(QStringLiteral("org_id"), QString::number(orgId));
    query.addQueryItem(QStringLiteral("user_id"), QString::number(userId));
    QUrl result = url;
    result.setQuery(query);
    return result;
}

// An unset value is not a success; "TRUE" is, while "1" or an empty value is not.
bool Verification::succeeded() const { return verified && verified->compare(QLatin1String("true"), Qt::CaseInsensitive) == 0; }

Verification readVerification(const QString& text) {
    Verification verification;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) {
        verification.error = url.errorString();
        return verification;
    }
    const QUrlQuery query(url);
    // Checked separately because `queryItemValue` returns an empty string for a missing item too;
    // this keeps "verified=" (set but empty) apart from no answer at all.
    if (query.hasQueryItem(QStringLiteral("verified"))) {
        verification.verified = query.queryItemValue(QStringLiteral("verified"), QUrl::FullyDecoded);
    }
    return verification;
}

}  // namespace gateway
