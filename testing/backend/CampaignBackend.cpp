#include "CampaignBackend.h"

#include <deque>
#include <map>
#include <mutex>
#include <set>

namespace zeph::testing {

using nlohmann::json;

json FeedPage::toJson() const {
    json page = json::object();
    page["enabled"] = enabled;
    if (rev) page["rev"] = *rev;
    page["has_more"] = hasMore;
    page["reset"] = reset;
    page["campaigns"] = json(campaigns);
    json gone = json::array();
    for (const auto& [id, reason] : tombstones) gone.push_back({{"campaign_id", id}, {"reason", reason}});
    page["tombstones"] = gone;
    if (nextPollS) page["next_poll_s"] = *nextPollS;
    if (pollJitterS) page["poll_jitter_s"] = *pollJitterS;
    if (brandingVersion) page["branding_version"] = *brandingVersion;
    if (branding) page["branding"] = *branding;
    if (supportRev) page["support_rev"] = *supportRev;
    return page;
}

json noticeCampaign(const std::string& id, std::int64_t rev, const std::string& title) {
    return {{"campaign_id", id},
            {"render_spec", {{"id", id}, {"rev", rev}, {"type", "notice"}, {"title", title}, {"body_md", "Please read."}}},
            {"trust", json::object()},
            {"delivery", {{"snooze_count", 0}}}};
}

json brandingWithLogo(const std::string& company, const std::string& url, const std::string& sha256) {
    return {{"company_name", company}, {"logo", {{"url", url}, {"sha256", sha256}, {"content_type", "image/png"}}}};
}

Reply itsmOffReply() { return Reply::json(403, R"({"code": 336})"); }

Reply removedReply() { return Reply::json(401, R"({"error_code": 143})"); }

Reply retryAfterReply(std::string retryAfter) {
    return Reply::json(429, R"({"error": "slow down"})").withHeader("Retry-After", std::move(retryAfter));
}

struct CampaignBackend::State {
    std::mutex mutex;
    std::vector<FeedPage> pages;
    size_t nextPage = 0;
    std::deque<Reply> feedReplies;
    std::deque<Reply> respondReplies;
    RespondHook respondHook;
    std::map<std::string, ItemVerdict> verdicts;
    std::vector<json> items;
    std::set<std::string> seen;
    std::vector<std::string> respondBodies;
    std::string logo;
    std::string logoType = "image/png";
    std::string renewToken;
    std::string renewSession;
    int renewLeft = 0;

    void renewIfAsked(Reply& reply) {
        if (renewLeft <= 0) return;
        --renewLeft;
        reply.withHeader("access-token", renewToken).withHeader("Set-Cookie", "usersessionid=" + renewSession + "; Path=/; HttpOnly");
    }

    Reply feedReply() {
        std::lock_guard lock(mutex);
        Reply reply;
        if (!feedReplies.empty()) {
            reply = feedReplies.front();
            feedReplies.pop_front();
        } else if (pages.empty()) {
            reply = Reply::json(200, FeedPage{}.toJson().dump());
        } else {
            reply = Reply::json(200, pages[std::min(nextPage, pages.size() - 1)].toJson().dump());
            nextPage = std::min(nextPage + 1, pages.size());
        }
        renewIfAsked(reply);
        return reply;
    }

    static std::string identity(const json& item) {
        if (item.contains("event_id") && item["event_id"].is_string()) return "event:" + item["event_id"].get<std::string>();
        json key = json::array();
        for (const char* name : {"campaign_id", "outcome", "snooze_seq", "attempt"}) key.push_back(item.value(name, json()));
        return key.dump();
    }

    json resultOf(const json& item, size_t index, bool repeated) {
        json result = json::object();
        result["index"] = index;
        const std::string campaign = item.value("campaign_id", json("")).is_string() ? item.value("campaign_id", "") : "";
        const auto found = verdicts.find(campaign);
        if (repeated || found == verdicts.end()) {
            result["status"] = 200;
            result["result"] = "ok";
            return result;
        }
        const ItemVerdict& verdict = found->second;
        switch (verdict.kind) {
            case ItemVerdict::Kind::ok:
                result["status"] = 200;
                result["result"] = "ok";
                break;
            case ItemVerdict::Kind::rejected: {
                result["status"] = 422;
                result["result"] = "rejected";
                json errors = json::array();
                for (const std::string& path : verdict.errorPaths) errors.push_back({{"path", path}});
                result["errors"] = errors;
                break;
            }
            case ItemVerdict::Kind::error:
                result["status"] = 500;
                result["result"] = "error";
                break;
        }
        for (const auto& [name, value] : verdict.extra.items()) result[name] = value;
        return result;
    }

    Reply respondReply(const RecordedRequest& request) {
        std::unique_lock lock(mutex);
        respondBodies.push_back(request.body);
        const int call = static_cast<int>(respondBodies.size());
        Reply reply;
        if (!respondReplies.empty()) {
            reply = respondReplies.front();
            respondReplies.pop_front();
            renewIfAsked(reply);
            return reply;
        }
        const json body = json::parse(request.body, nullptr, false);
        if (!body.is_object() || !body.contains("items") || !body["items"].is_array()) {
            reply = Reply::json(400, R"({"error": "items missing"})");
            renewIfAsked(reply);
            return reply;
        }
        if (respondHook) {
            // Outside the lock: a hook may ask the backend what it has seen.
            const RespondHook hook = respondHook;
            lock.unlock();
            std::optional<Reply> hooked = hook(call, body["items"]);
            lock.lock();
            if (hooked) {
                renewIfAsked(*hooked);
                return *hooked;
            }
        }
        json results = json::array();
        size_t index = 0;
        for (const json& item : body["items"]) {
            const bool repeated = !seen.insert(identity(item)).second;
            if (!repeated) items.push_back(item);
            json result = resultOf(item, index++, repeated);
            // A failed item is not taken: the next attempt is recorded again.
            if (!repeated && result["result"] != "ok") {
                seen.erase(identity(item));
                items.pop_back();
            }
            results.push_back(std::move(result));
        }
        reply = Reply::json(200, json{{"results", results}}.dump());
        renewIfAsked(reply);
        return reply;
    }

    Reply logoReply() {
        std::lock_guard lock(mutex);
        if (logo.empty()) return Reply::text(404, "no logo");
        Reply reply;
        reply.status = 200;
        reply.body = logo;
        reply.contentType = logoType;
        return reply;
    }
};

CampaignBackend::CampaignBackend(BackendStandIn& server) : state_(std::make_shared<State>()) {
    const auto state = state_;
    server.on("GET", kCampaignFeedPath, BackendStandIn::Handler([state](const RecordedRequest&) { return state->feedReply(); }));
    server.on("POST", kCampaignRespondPath,
              BackendStandIn::Handler([state](const RecordedRequest& request) { return state->respondReply(request); }));
    server.on("GET", kCampaignLogoPath, BackendStandIn::Handler([state](const RecordedRequest&) { return state->logoReply(); }));
}

void CampaignBackend::setPages(std::vector<FeedPage> pages) {
    std::lock_guard lock(state_->mutex);
    state_->pages = std::move(pages);
    state_->nextPage = 0;
}

void CampaignBackend::queueFeedReplies(std::vector<Reply> replies) {
    std::lock_guard lock(state_->mutex);
    for (Reply& reply : replies) state_->feedReplies.push_back(std::move(reply));
}

void CampaignBackend::queueRespondReplies(std::vector<Reply> replies) {
    std::lock_guard lock(state_->mutex);
    for (Reply& reply : replies) state_->respondReplies.push_back(std::move(reply));
}

void CampaignBackend::answerRespondWith(RespondHook hook) {
    std::lock_guard lock(state_->mutex);
    state_->respondHook = std::move(hook);
}

void CampaignBackend::setVerdict(const std::string& campaignId, ItemVerdict verdict) {
    std::lock_guard lock(state_->mutex);
    state_->verdicts[campaignId] = std::move(verdict);
}

std::vector<json> CampaignBackend::recordedItems() const {
    std::lock_guard lock(state_->mutex);
    return state_->items;
}

std::vector<std::string> CampaignBackend::respondBodies() const {
    std::lock_guard lock(state_->mutex);
    return state_->respondBodies;
}

void CampaignBackend::setLogo(std::string bytes, std::string contentType) {
    std::lock_guard lock(state_->mutex);
    state_->logo = std::move(bytes);
    state_->logoType = std::move(contentType);
}

void CampaignBackend::renewOnNextReplies(std::string accessToken, std::string usersessionid, int count) {
    std::lock_guard lock(state_->mutex);
    state_->renewToken = std::move(accessToken);
    state_->renewSession = std::move(usersessionid);
    state_->renewLeft = count;
}

}  // namespace zeph::testing
