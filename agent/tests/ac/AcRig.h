#pragma once
// Application control over a scripted list of running applications, a recording notice sink,
// the application-control log captured, and a clock whose sleeps end at once.

#include <nlohmann/json.hpp>

#include <chrono>
#include <mutex>
#include <vector>

#include "CapturedLog.h"
#include "ScheduleClockRig.h"
#include "ac/Ac.h"
#include "ac/MetadataExtractor.h"
#include "log.h"
#include "notifier/NoticeSink.h"
#include "notifier/RecordingNoticeSink.h"
#include "platform/apps/FakeRunningAppSource.h"
#include "platform/clock/Clock.h"

namespace ac_test {

// Sleeps end at once and move the clock to their deadline; each is recorded.
class SteppingClock final : public platform::Clock {
public:
    SteadyTime steadyNow() const override {
        const std::lock_guard lock(mutex_);
        return now_;
    }
    WallTime wallNow() const override { return WallTime{}; }
    bool waitUntil(SteadyTime deadline, std::stop_token = {}) override {
        const std::lock_guard lock(mutex_);
        sleeps_.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now_));
        if (deadline > now_) now_ = deadline;
        return true;
    }
    void advance(std::chrono::nanoseconds by) {
        const std::lock_guard lock(mutex_);
        now_ += std::chrono::duration_cast<SteadyTime::duration>(by);
    }
    std::vector<std::chrono::milliseconds> sleeps() const {
        const std::lock_guard lock(mutex_);
        return sleeps_;
    }

private:
    mutable std::mutex mutex_;
    SteadyTime now_{std::chrono::hours(1)};
    std::vector<std::chrono::milliseconds> sleeps_;
};

inline platform::RunningApp app(pid_t pid, std::string path, std::string bundleId, std::string team = "",
                                std::string localizedName = "") {
    platform::RunningApp a;
    a.pid = pid;
    a.executablePath = std::move(path);
    if (!bundleId.empty()) a.bundleIdentifier = std::move(bundleId);
    if (!team.empty()) a.teamIdentifier = std::move(team);
    if (!localizedName.empty()) a.localizedName = std::move(localizedName);
    return a;
}

struct AcRig {
    platform::FakeRunningAppSource source;
    SteppingClock clock;
    MetadataExtractor metadata{source, clock};
    dc_test::ScheduleClockRig schedules;
    nlohmann::json document = nlohmann::json::object();
    Ac ac{metadata, schedules.evaluator,
          AcEnvironment{[this] { return document; }, [] { return std::string("alice"); },
                        [] { return std::string("5.1.0"); }, [] { return std::string("macOS"); },
                        [] { return std::string("HW-1"); }},
          clock};
    RecordingNoticeSink sink;
    ScopedNoticeSink sinkGuard{sink};
    zeph::testing::CapturedLog log{LOGGER_AC};

    // Applies `policy`, its schedules read first.
    void apply(nlohmann::json policy) {
        schedules.at("2025-03-03T09:00:00Z");
        std::string error;
        schedules.evaluator.parseAllScheduleIdsFirst(policy, error);
        document = std::move(policy);
        ac.applyPolicy();
    }
};

// Classification "C<n>" per entry of `names`, in one always-in-range rule per action.
// `rules`: (action, app names, publishers) in order.
struct RuleSpec {
    std::string action;
    std::vector<std::string> names;
    std::vector<std::string> publishers;
    std::string schedule = "IN";
};

inline nlohmann::json policyOf(const std::vector<RuleSpec>& rules) {
    using nlohmann::json;
    json data = json::array();
    json classifications = json::object();
    json groups = json::object();
    for (std::size_t i = 0; i < rules.size(); ++i) {
        const std::string id = std::to_string(i);
        classifications["C" + id] = {{"app_name", rules[i].names}, {"publisher", rules[i].publishers}};
        groups["G" + id] = {{"app_classification_ids", {"C" + id}}};
        data.push_back({{"action", rules[i].action}, {"app_classification_group_id", "G" + id},
                        {"schedule_classification_group_id", rules[i].schedule}});
    }
    return json{{"APP_CONTROL_POLICY", {{"APP_CONTROL_POLICY_DATA", data}}},
                {"CLASSIFICATIONS",
                 {{"APP_CLASSIFICATIONS", classifications},
                  {"SCHEDULE_CLASSIFICATIONS",
                   {{"S", {{"duration_type", 1}}},
                    {"W", {{"duration_type", 2}, {"start_date", "2025-01-01"}, {"end_date", "2025-12-31"},
                           {"day_time", {{"1", {"09:00-10:00"}}}}}}}}}},
                {"CLASSIFICATION_GROUPS",
                 {{"APP_CLASSIFICATION_GROUPS", groups},
                  {"SCHEDULE_CLASSIFICATION_GROUPS", {{"IN", {"S"}}, {"MON9", {"W"}}}}}}};
}

}  // namespace ac_test
