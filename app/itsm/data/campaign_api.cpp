#include "app/itsm/data/campaign_api.h"

#include "app/itsm/data/itsm_http.h"
#include "app/itsm/step_chain.h"

CampaignApi::CampaignApi(ItsmHttpClient& http) : http_(http) {}

QFuture<FeedSnapshot> CampaignApi::fetchFeed(std::optional<std::int64_t>, std::optional<std::int64_t>) {
    return completedFuture([]() -> FeedSnapshot { throw ItsmHttpException(ItsmHttpFailure::network, QStringLiteral("not built yet")); });
}

QFuture<std::vector<RespondResult>> CampaignApi::respond(const std::vector<OutboxEntry>&) {
    return completedFuture(
        []() -> std::vector<RespondResult> { throw ItsmHttpException(ItsmHttpFailure::network, QStringLiteral("not built yet")); });
}

QFuture<std::optional<QByteArray>> CampaignApi::fetchLogo(const LogoRef&) {
    return completedFuture([] { return std::optional<QByteArray>(); });
}

bool CampaignApi::logoMatches(const QByteArray&, const QString&) { return false; }
