#include "app/itsm/data/itsm_endpoint.h"

#include <arpa/inet.h>

namespace {

// A literal in the strict dotted-quad or IPv6 text form only: the loose forms ("127.1", "0x7f...",
// "010..." read as octal) would dial an address nobody wrote down.
std::optional<QHostAddress> ipLiteral(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    for (const QChar c : text) {
        if (!c.isDigit() && !(c >= u'a' && c <= u'f') && !(c >= u'A' && c <= u'F') && c != u'.' && c != u':') return std::nullopt;
    }
    const QByteArray bytes = text.toLatin1();
    in_addr v4{};
    in6_addr v6{};
    if (::inet_pton(AF_INET, bytes.constData(), &v4) != 1 && ::inet_pton(AF_INET6, bytes.constData(), &v6) != 1) return std::nullopt;
    return QHostAddress(text);
}

}  // namespace

ItsmEndpoint::ItsmEndpoint(QUrl base, std::optional<QHostAddress> fallback)
    : base_(std::move(base)), fallback_(std::move(fallback)) {}

ItsmEndpoint ItsmEndpoint::production(const QString& address, const QString& fallbackIp, int port) {
    const QString trimmed = address.trimmed();
    const QUrl parsed(trimmed, QUrl::StrictMode);
    const QString host = parsed.isValid() && !parsed.host().isEmpty() ? parsed.host() : trimmed;
    QUrl base;
    base.setScheme(QStringLiteral("https"));
    base.setHost(host);
    base.setPort(port);

    return ItsmEndpoint(std::move(base), ipLiteral(fallbackIp.trimmed()));
}

QUrl ItsmEndpoint::resolve(const QString& route, const ItsmQuery& query) const {
    QUrl url = base_;
    // Routes arrive already percent-encoded (an attachment id may hold "%2F"): taken as they are, never
    // encoded a second time.
    url.setPath(route.startsWith(u'/') ? route : QStringLiteral("/") + route, QUrl::TolerantMode);
    if (!query.empty()) {
        QString text;
        for (const auto& [name, value] : query) {
            if (!text.isEmpty()) text += u'&';
            text += QString::fromLatin1(QUrl::toPercentEncoding(name)) + u'=' + QString::fromLatin1(QUrl::toPercentEncoding(value));
        }
        url.setQuery(text, QUrl::StrictMode);
    }
    return url;
}
