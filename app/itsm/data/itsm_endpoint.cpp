#include "app/itsm/data/itsm_endpoint.h"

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

    std::optional<QHostAddress> fallback;
    QHostAddress literal;
    if (literal.setAddress(fallbackIp.trimmed())) fallback = literal;
    return ItsmEndpoint(std::move(base), std::move(fallback));
}

QUrl ItsmEndpoint::resolve(const QString& route, const ItsmQuery& query) const {
    QUrl url = base_;
    url.setPath(route.startsWith(u'/') ? route : QStringLiteral("/") + route);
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
