#pragma once
// The backend's respond route on the stand-in, as the outbox tests and the bench need it: by
// default it takes each report once by its event id and answers every item "ok"; a batch that
// repeats a report it already has is answered 409 (the backend's "already have it"). A test may
// script any answer instead, per call. Every call is recorded. Handlers run on the stand-in's
// threads; everything here is guarded by one mutex.

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "BackendStandIn.h"

namespace respond_backend {

using zeph::testing::BackendStandIn;
using zeph::testing::RecordedRequest;
using zeph::testing::Reply;

inline const std::string kRoute = "/zephapp/campaigns/respond";

class RespondBackend {
public:
    // Answers call number `call` (1-based) with the items sent; nothing: the default answer.
    using Script = std::function<std::optional<Reply>(int call, const nlohmann::json& items)>;

    explicit RespondBackend(BackendStandIn& standIn) {
        standIn.on("POST", kRoute, [this](const RecordedRequest& request) { return answer(request); });
    }

    void script(Script script) {
        std::lock_guard lock(mutex_);
        script_ = std::move(script);
    }

    // The items of every call, in order.
    std::vector<nlohmann::json> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    int callCount() const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(calls_.size());
    }
    std::vector<std::size_t> batchSizes() const {
        std::lock_guard lock(mutex_);
        std::vector<std::size_t> sizes;
        for (const nlohmann::json& items : calls_) sizes.push_back(items.size());
        return sizes;
    }
    // The reports taken, by event id: how many times each was taken as new (never more than once
    // unless the backend were fooled) and how many times it arrived at all.
    std::map<std::string, int> taken() const {
        std::lock_guard lock(mutex_);
        return taken_;
    }
    std::map<std::string, int> arrivals() const {
        std::lock_guard lock(mutex_);
        return arrivals_;
    }
    bool waitForCalls(int count, std::chrono::milliseconds limit) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return static_cast<int>(calls_.size()) >= count; });
    }

private:
    Reply answer(const RecordedRequest& request) {
        const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
        const nlohmann::json items = body.is_object() && body.contains("items") && body["items"].is_array()
                                         ? body["items"]
                                         : nlohmann::json::array();
        std::unique_lock lock(mutex_);
        calls_.push_back(items);
        const int call = static_cast<int>(calls_.size());
        for (const nlohmann::json& item : items) ++arrivals_[item.value("event_id", std::string())];
        changed_.notify_all();
        if (script_) {
            const Script script = script_;
            lock.unlock();
            if (std::optional<Reply> scripted = script(call, items)) return *scripted;
            lock.lock();
        }
        bool repeat = false;
        for (const nlohmann::json& item : items) repeat = repeat || taken_.count(item.value("event_id", std::string())) > 0;
        if (repeat) return Reply::json(409, R"({"error":"duplicate"})");
        nlohmann::json results = nlohmann::json::array();
        for (std::size_t i = 0; i < items.size(); ++i) {
            ++taken_[items[i].value("event_id", std::string())];
            results.push_back({{"index", i}, {"status", 200}, {"result", "ok"}});
        }
        return Reply::json(200, nlohmann::json{{"results", results}}.dump());
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Script script_;
    std::vector<nlohmann::json> calls_;
    std::map<std::string, int> taken_;
    std::map<std::string, int> arrivals_;
};

}  // namespace respond_backend
