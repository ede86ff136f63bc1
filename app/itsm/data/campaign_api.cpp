/*
 * Turns feed, report and logo requests into calls of the shared HTTP client and decodes what comes
 * back. Feed and report bodies go through the wire-format functions, while a logo is checked for
 * size, digest and type before its bytes are handed out. The checks that need no network, the
 * account of a report and the address of a logo, come first and answer with a finished future.
 */
#include "app/itsm/data/campaign_api.h"

#include <QCryptographicHash>
#include <QUrl>
#include <QUrlQuery>

#include "app/config/itsm_config.h"
#include "app/itsm/data/itsm_endpoint.h"
#include "app/itsm/data/itsm_http.h"
#include "app/itsm/data/itsm_session.h"
#include "app/itsm/step_chain.h"

namespace {

// More than eight bytes are required because the PNG signature alone takes eight; only its first
// four are compared.
bool isPng(const QByteArray& bytes) { return bytes.size() > 8 && bytes.startsWith("\x89PNG"); }

bool isJpeg(const QByteArray& bytes) { return bytes.size() > 3 && bytes.startsWith("\xFF\xD8\xFF"); }

}  // namespace

CampaignApi::CampaignApi(ItsmHttpClient& http) : http_(http) {}

QFuture<FeedSnapshot> CampaignApi::fetchFeed(std::optional<std::int64_t> brandingVersion, std::optional<std::int64_t> feedRev) {
    ItsmHttpOptions options;
    for (const auto& [name, value] : feedQuery(brandingVersion, feedRev)) options.query.emplace_back(name, value);
    options.maxBytes = ItsmConfig::feedMaxPageBytes();
    return http_.send(QStringLiteral("GET"), ItsmConfig::routeFeed(), std::move(options))
        .then([](const ItsmHttpResponse& response) {
            std::optional<FeedSnapshot> page = parseFeed(response.json);
            if (!page) {
                throw ItsmHttpException(ItsmHttpFailure::badResponse, QStringLiteral("feed body is not a feed"), response.status);
            }
            return std::move(*page);
        });
}

QFuture<std::vector<RespondResult>> CampaignApi::respond(const std::vector<OutboxEntry>& entries) {
    const std::optional<ItsmSession> session = http_.sessions().session();
    const std::optional<QString> account = session ? session->account() : std::nullopt;
    // The batch is checked as a whole before an item is encoded: two entries of the current
    // account and one of another send nothing. An empty batch passes and is still posted.
    for (const OutboxEntry& entry : entries) {
        if (entry.account != account) {
            return completedFuture([]() -> std::vector<RespondResult> {
                throw ItsmHttpException(ItsmHttpFailure::noSession, QStringLiteral("report belongs to another account"));
            });
        }
    }
    std::vector<jsonRead::Json> items;
    items.reserve(entries.size());
    for (const OutboxEntry& entry : entries) items.push_back(entry.toWire());
    ItsmHttpOptions options;
    options.json = respondBody(std::move(items));
    // Copied out because the answer arrives later, when the caller's vector may be gone.
    const std::size_t count = entries.size();
    return http_.send(QStringLiteral("POST"), ItsmConfig::routeRespond(), std::move(options))
        .then([count](const ItsmHttpResponse& response) { return parseRespond(response.json, count); });
}

QFuture<std::optional<QByteArray>> CampaignApi::fetchLogo(const LogoRef& ref) {
    const QUrl url(ref.url.trimmed(), QUrl::StrictMode);
    // An address without a scheme is accepted for its path; one with a scheme needs https and the
    // endpoint's host, both in any letter case.
    const bool acceptable =
        url.isValid() && (url.scheme().isEmpty() || (url.scheme().compare(QStringLiteral("https"), Qt::CaseInsensitive) == 0 &&
                                                     url.host().compare(http_.endpoint().base().host(), Qt::CaseInsensitive) == 0));
    if (!acceptable) return completedFuture([] { return std::optional<QByteArray>(); });
    ItsmHttpOptions options;
    if (url.hasQuery()) {
        for (const auto& [name, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) options.query.emplace_back(name, value);
    }
    options.maxBytes = ItsmConfig::feedMaxLogoBytes();
    // Only the path and the query are handed on, not the address's own scheme or host.
    return http_.send(QStringLiteral("GET"), url.path(QUrl::FullyDecoded), std::move(options))
        .then([sha256 = ref.sha256](const ItsmHttpResponse& response) {
            return logoMatches(response.bytes, sha256) ? std::optional(response.bytes) : std::nullopt;
        });
}

bool CampaignApi::logoMatches(const QByteArray& bytes, const QString& sha256) {
    if (bytes.isEmpty() || bytes.size() > ItsmConfig::feedMaxLogoBytes()) return false;
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    // toHex() writes lower case, so the expected digest is lowered to match.
    if (digest != sha256.toLower()) return false;
    return isPng(bytes) || isJpeg(bytes);
}
