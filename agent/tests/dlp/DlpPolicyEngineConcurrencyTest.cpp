// Evaluations racing reloads; built and run under ThreadSanitizer too.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "DlpPolicyDocuments.h"
#include "dlp/DlpPolicyEngine.h"

namespace {

using nlohmann::json;
using qorv::dlp_engine::DlpPolicyEngine;
using namespace dlp_test;

TEST(DlpPolicyEngineConcurrency, EvaluationsRacingReloadsSeeOneWholePolicyAndNoStaleAnswer) {
    const auto blocking = published(financialDocument("block"));
    const auto allowing = published(financialDocument("allow"));
    DlpPolicyEngine engine;
    engine.reload(blocking);

    constexpr int kEvaluators = 8;
    constexpr int kQuestions = 4000;
    constexpr int kReloads = 400;
    const std::vector<std::string> files = {"", "/Users/a/one.xlsx", "/Users/a/two.xlsx"};

    std::atomic<int> foreignAnswers{0};
    std::vector<std::thread> evaluators;
    for (int t = 0; t < kEvaluators; ++t) {
        evaluators.emplace_back([&, t] {
            std::string reason;
            for (int i = 0; i < kQuestions; ++i) {
                const auto& path = files[static_cast<std::size_t>(i + t) % files.size()];
                const ACTION_TO_APPLY answer =
                    engine.evaluateFanotifyEvent(app(kEditor), file(path), DataLabel::FINANCIAL, reason);
                if (answer != ACTION_BLOCK && answer != ACTION_ALLOW) ++foreignAnswers;
            }
        });
    }
    std::thread reloader([&] {
        for (int i = 0; i < kReloads; ++i) engine.reload(i % 2 == 0 ? allowing : blocking);
    });
    reloader.join();

    // The last reload published the blocking policy: from now on every question gets its answer,
    // whatever the evaluators still running store.
    std::string reason;
    for (const auto& path : files) {
        EXPECT_EQ(engine.evaluateFanotifyEvent(app(kEditor), file(path), DataLabel::FINANCIAL, reason),
                  ACTION_BLOCK);
    }
    for (auto& evaluator : evaluators) evaluator.join();
    EXPECT_EQ(foreignAnswers.load(), 0);
    for (const auto& path : files) {
        EXPECT_EQ(engine.evaluateFanotifyEvent(app(kEditor), file(path), DataLabel::FINANCIAL, reason),
                  ACTION_BLOCK)
            << path;
    }
}

// Policy A blocks c1 = FINANCIAL; B blocks c2 = FINANCIAL and makes c1 PII. Whichever whole
// policy a decision sees, a FINANCIAL file is blocked. Each publication is a fresh document that
// only the engine keeps, so a decision also holds the one it reads.
TEST(DlpPolicyEngineConcurrency, DecisionsAcrossPolicySwapsNeverMixTwoPolicies) {
    const json a = financialDocument("block");
    const json b = financialUnderC2Document();
    DlpPolicyEngine engine;
    engine.reload(published(a));

    constexpr int kEvaluators = 4;
    constexpr int kReloads = 300;
    std::atomic<bool> swapping{true};
    std::atomic<int> allowed{0};
    std::atomic<int> asked{0};
    std::vector<std::thread> evaluators;
    for (int t = 0; t < kEvaluators; ++t) {
        evaluators.emplace_back([&, t] {
            std::string reason;
            // Each question a new file, so that every one walks the policy.
            for (int i = 0; swapping.load() || i < 100; ++i) {
                const std::string path = "/Users/a/" + std::to_string(t) + "-" + std::to_string(i) + ".xlsx";
                if (engine.evaluateFanotifyEvent(app(kEditor), file(path), DataLabel::FINANCIAL, reason) != ACTION_BLOCK) {
                    ++allowed;
                }
                ++asked;
            }
        });
    }
    for (int i = 0; i < kReloads; ++i) engine.reload(published(i % 2 == 0 ? b : a));
    swapping = false;
    for (auto& evaluator : evaluators) evaluator.join();
    EXPECT_GT(asked.load(), 0);
    EXPECT_EQ(allowed.load(), 0);
}

}  // namespace
