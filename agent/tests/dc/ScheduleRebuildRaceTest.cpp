// Rebuilds of the schedule table racing lookups: a lookup sees the old table or the new one,
// never an empty or half-built one. Also run under ThreadSanitizer.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ScheduleClockRig.h"

namespace {

using nlohmann::json;

// Both tables hold the 50 schedules the lookups ask for: in the first all are always in range,
// in the second all ended in 2020.
json table(bool alwaysInRange) {
    json schedules = json::object();
    for (int i = 0; i < 50; ++i) {
        schedules["S" + std::to_string(i)] =
            alwaysInRange ? json{{"duration_type", 1}}
                          : json{{"duration_type", 2}, {"start_date", "2020-01-01"}, {"end_date", "2020-01-02"},
                                 {"day_time", {{"1", {"00:00-00:00"}}}}};
    }
    return json{{"CLASSIFICATIONS", {{"SCHEDULE_CLASSIFICATIONS", schedules}}},
                {"CLASSIFICATION_GROUPS", {{"SCHEDULE_CLASSIFICATION_GROUPS", {{"G", {"S49"}}}}}},
                {"DEVICE_CONTROL_POLICY", {{"P", {{"schedule_classification_group_id", "G"}}}}}};
}

TEST(ScheduleRebuildRace, EveryLookupFindsItsScheduleInTheOldTableOrTheNew) {
    dc_test::ScheduleClockRig rig;
    rig.at("2025-03-03T09:00:00Z");
    const json first = table(true);
    const json second = table(false);
    std::string error;
    ASSERT_TRUE(rig.evaluator.parseAllScheduleIdsFirst(first, error));

    std::atomic<bool> stop{false};
    std::atomic<int> lookups{0};
    std::vector<std::string> failures(8);
    std::vector<std::thread> readers;
    for (int t = 0; t < 8; ++t) {
        readers.emplace_back([&, t] {
            for (int i = 0; !stop.load() || i < 200; ++i) {
                std::string text;
                const std::string id = "S" + std::to_string((i * 7 + t) % 50);
                rig.evaluator.evaluateScheduleClassificnIdFromHash(id, text);
                rig.evaluator.evaluateDcSchedule(i % 2 ? first : second, "P", text);
                // Every schedule is in both tables: "not found" means a lookup saw a table
                // that was emptied or only partly filled.
                if (!text.empty() && failures[static_cast<std::size_t>(t)].empty()) {
                    failures[static_cast<std::size_t>(t)] = text;
                }
                lookups.fetch_add(1);
            }
        });
    }
    for (int rebuild = 0; rebuild < 300; ++rebuild) {
        std::string text;
        EXPECT_TRUE(rig.evaluator.parseAllScheduleIdsFirst(rebuild % 2 ? first : second, text));
    }
    stop.store(true);
    for (auto& reader : readers) reader.join();
    for (const std::string& failure : failures) EXPECT_EQ(failure, "");
    EXPECT_GE(lookups.load(), 8 * 200);
}

}  // namespace
