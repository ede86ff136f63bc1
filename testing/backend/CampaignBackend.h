#pragma once
// The campaign routes of the backend stand-in, scripted per test: the feed served from pages in
// order (the last one repeats), the respond route recording every item and answering per-item
// verdicts, the branding logo, and whole-request answers (any status, Retry-After, a stall, the
// "ITSM off" and "removed" answers) put before either route's next requests. Chosen replies can
// carry a session renewal ("access-token" and a "usersessionid" cookie).
//
// Respond items are told apart by "event_id" when they carry one, else by campaign, outcome,
// snooze sequence and attempt: a repeated item is recorded once and answered ok, as the backend
// takes a report only once.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BackendStandIn.h"

namespace zeph::testing {

inline constexpr const char* kCampaignFeedPath = "/zephapp/campaigns";
inline constexpr const char* kCampaignRespondPath = "/zephapp/campaigns/respond";
inline constexpr const char* kCampaignLogoPath = "/zephapp/campaigns/logo.png";

struct FeedPage {
    bool enabled = true;
    std::optional<std::int64_t> rev;
    bool hasMore = false;
    bool reset = false;
    std::vector<nlohmann::json> campaigns;                          // whole feed entries
    std::vector<std::pair<std::string, std::string>> tombstones;   // campaign id, reason
    std::optional<std::int64_t> nextPollS;
    std::optional<std::int64_t> pollJitterS;
    std::optional<std::int64_t> brandingVersion;
    std::optional<nlohmann::json> branding;
    std::optional<std::int64_t> supportRev;

    nlohmann::json toJson() const;
};

// A feed entry for a notice campaign.
nlohmann::json noticeCampaign(const std::string& id, std::int64_t rev, const std::string& title = "Notice");
// A branding object whose logo is served at `url` with `sha256`.
nlohmann::json brandingWithLogo(const std::string& company, const std::string& url, const std::string& sha256);

// Whole-request answers.
Reply itsmOffReply();   // 403 {"code": 336}
Reply removedReply();   // 401 {"error_code": 143}
Reply retryAfterReply(std::string retryAfter);  // 429 with Retry-After

struct ItemVerdict {
    enum class Kind { ok, rejected, error };
    Kind kind = Kind::ok;
    std::vector<std::string> errorPaths;  // rejected: named in "errors"
    nlohmann::json extra = nlohmann::json::object();  // more members of the result ("quiz", ...)
};

class CampaignBackend {
public:
    // Installs the feed, respond and logo routes on `server`.
    explicit CampaignBackend(BackendStandIn& server);
    CampaignBackend(const CampaignBackend&) = delete;
    CampaignBackend& operator=(const CampaignBackend&) = delete;

    void setPages(std::vector<FeedPage> pages);
    // Answered, one each, to the next requests of the route before its script applies.
    void queueFeedReplies(std::vector<Reply> replies);
    void queueRespondReplies(std::vector<Reply> replies);

    // Answers respond request number `call` (1-based, every request counted) from its items when it
    // returns a reply; nothing: the queued replies and verdicts apply. Items it answers are not
    // recorded as taken. Runs on a server thread, outside the backend's lock.
    using RespondHook = std::function<std::optional<Reply>(int call, const nlohmann::json& items)>;
    void answerRespondWith(RespondHook hook);

    // The verdict for items of a campaign (default: ok).
    void setVerdict(const std::string& campaignId, ItemVerdict verdict);
    // Every item taken, once each, in arrival order.
    std::vector<nlohmann::json> recordedItems() const;
    // The raw body of every respond request, in arrival order.
    std::vector<std::string> respondBodies() const;

    void setLogo(std::string bytes, std::string contentType = "image/png");

    // The next `count` replies of the feed and respond routes renew the session.
    void renewOnNextReplies(std::string accessToken, std::string usersessionid, int count = 1);

private:
    struct State;  // shared with the routes, which may still run on server threads
    std::shared_ptr<State> state_;
};

}  // namespace zeph::testing
