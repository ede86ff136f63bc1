// Policies published while decisions are made on them: a decision on a document uses its own
// compiled index or walks its list, and either way answers the same. Also run under
// ThreadSanitizer.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TempRoot.h"
#include "dc/DeviceRuleEvaluator.h"
#include "dc/ExceptionIndex.h"
#include "dc/ScheduleClassificationEvaluator.h"

namespace {

using nlohmann::json;
using qorv::dc::ZephDeviceUsbStg;

// 200 exceptions by vendor id; only the last fits the drive, with `action`.
std::shared_ptr<const json> policy(const std::string& action) {
    json classifications = json::object();
    json exceptions = json::object();
    // The ids keep four digits, so the sorted order of a json object's keys is also their numeric
    // order, and e1199, the one that fits, is the last entry a walk reaches.
    for (int i = 0; i < 200; ++i) {
        const std::string id = "c" + std::to_string(1000 + i);
        classifications[id] = {{"device_type", 1}, {"vid", i == 199 ? "0951" : std::to_string(2000 + i)}};
        exceptions["e" + std::to_string(1000 + i)] = {{"device_classification_id", id}, {"action", action}};
    }
    // The policy's own action is allow, so block or read-only can come just from the matching
    // exception. Its schedule has duration_type 1, which is in range at any time, so the answer
    // does not hang on the clock.
    return std::make_shared<const json>(
        json{{"CLASSIFICATIONS", {{"SCHEDULE_CLASSIFICATIONS", {{"always", {{"duration_type", 1}}}}}}},
             {"CLASSIFICATION_GROUPS", {{"SCHEDULE_CLASSIFICATION_GROUPS", {{"open", {"always"}}}}}},
             {"classification", {{"device", classifications}}},
             {"DEVICE_CONTROL_POLICY",
              {{"P", {{"schedule_classification_group_id", "open"},
                      {"usb_storage_device", {{"action", "allow"}, {"exceptions", exceptions}}}}}}}});
}

TEST(ExceptionIndexRace, DecisionsOnPoliciesBeingPublishedAnswerAsTheirOwnLists) {
    const zeph::testing::TempRoot root;  // the trusted clock's files
    const auto blocking = policy("block");
    const auto readOnly = policy("readonly");
    std::string error;
    // One parse serves both documents, as they carry the same schedule, and it is done before the
    // threads start.
    ASSERT_TRUE(qorv::scd::ScheduleClassificationEvaluator::getInstance().parseAllScheduleIdsFirst(*blocking, error));

    ZephDeviceUsbStg drive;
    drive.setVid(0x0951);
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> deciders;
    for (int t = 0; t < 4; ++t) {
        // The threads use the test's locals by reference, so they must be joined before it
        // returns; an ASSERT between here and the join could leave with threads still running.
        deciders.emplace_back([&] {
            while (!stop.load()) {
                std::string message;
                // Both documents are asked about whichever one is published; an answer drawn from
                // the other's index would show as the wrong action.
                const auto first = qorv::dc_evaluator::getActionForUsbStg(*blocking, &drive, "P", ACTION_ALLOW, ACTION_ALLOW, message);
                const auto second = qorv::dc_evaluator::getActionForUsbStg(*readOnly, &drive, "P", ACTION_ALLOW, ACTION_ALLOW, message);
                if (first.action != ACTION_BLOCK || second.action != ACTION_READ_ONLY || first.matchedRule != "ExceptionId:e1199") {
                    ++wrong;
                }
            }
        });
    }
    for (int round = 0; round < 200; ++round) {
        qorv::dc_evaluator::publishDevicePolicy(round % 2 == 0 ? blocking : readOnly);
    }
    stop = true;
    for (auto& decider : deciders) decider.join();
    // Round 199 leaves readOnly published; null takes its place once the deciders have ended.
    qorv::dc_evaluator::publishDevicePolicy(nullptr);
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
