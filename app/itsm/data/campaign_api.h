#pragma once
// The engine's only way to the backend's campaign routes: one feed page, one batch of reports,
// and the organisation's logo, fetched and checked against the digest the feed names. Encoding and
// decoding are the wire format's; HTTP failures reach the caller unchanged (it decides on
// back-off, rate limits and dropping reports).

#include <QByteArray>
#include <QFuture>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

#include "app/itsm/data/feed_wire.h"
#include "app/itsm/data/itsm_state.h"

class ItsmHttpClient;

class CampaignApi {
public:
    // The client must outlive the API.
    explicit CampaignApi(ItsmHttpClient& http);

    // One page; a body that is not a feed fails `badResponse` ("feed body is not a feed").
    QFuture<FeedSnapshot> fetchFeed(std::optional<std::int64_t> brandingVersion, std::optional<std::int64_t> feedRev);

    // One result per entry, in order. An entry of another account than the current session's
    // (no session: none) fails the whole batch `noSession` before anything is sent.
    QFuture<std::vector<RespondResult>> respond(const std::vector<OutboxEntry>& entries);

    // The logo's bytes; nothing when its address is not the backend's (https, same host, or a
    // path) or the bytes fail `logoMatches`. No request is made for an address refused.
    QFuture<std::optional<QByteArray>> fetchLogo(const LogoRef& ref);

    // Not empty, within `feed.max_logo_bytes`, the digest matching (any letter case), and a PNG or
    // a JPEG by its first bytes.
    static bool logoMatches(const QByteArray& bytes, const QString& sha256);

    ItsmHttpClient& http() const { return http_; }

private:
    ItsmHttpClient& http_;
};
