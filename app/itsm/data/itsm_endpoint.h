#pragma once
// The backend's base address for the ITSM and support routes ("https", a host, a port, no path)
// with an optional fallback IP address to dial when the name does not resolve.

#include <QHostAddress>
#include <QString>
#include <QUrl>

#include <optional>
#include <utility>
#include <vector>

// Query parameters in the order they are sent.
using ItsmQuery = std::vector<std::pair<QString, QString>>;

class ItsmEndpoint {
public:
    ItsmEndpoint(QUrl base, std::optional<QHostAddress> fallback);

    // `address` is a host name or a full address (only its host is taken); `port` is already
    // validated; `fallbackIp` counts only when it is an IP literal.
    static ItsmEndpoint production(const QString& address, const QString& fallbackIp, int port);

    const QUrl& base() const { return base_; }
    const std::optional<QHostAddress>& fallback() const { return fallback_; }

    // The base with `route` as its path (a leading "/" added when missing) and the query
    // parameters, percent-encoded, when there are any.
    QUrl resolve(const QString& route, const ItsmQuery& query = {}) const;

    QString toString() const { return base_.toString(); }

private:
    QUrl base_;
    std::optional<QHostAddress> fallback_;
};
