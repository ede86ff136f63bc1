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
    const json blocking = financialDocument("block");
    const json allowing = financialDocument("allow");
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
                    engine.evaluateFanotifyEvent(blocking, app(kEditor), file(path), DataLabel::FINANCIAL, reason);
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
        EXPECT_EQ(engine.evaluateFanotifyEvent(allowing, app(kEditor), file(path), DataLabel::FINANCIAL, reason),
                  ACTION_BLOCK);
    }
    for (auto& evaluator : evaluators) evaluator.join();
    EXPECT_EQ(foreignAnswers.load(), 0);
    for (const auto& path : files) {
        EXPECT_EQ(engine.evaluateFanotifyEvent(allowing, app(kEditor), file(path), DataLabel::FINANCIAL, reason),
                  ACTION_BLOCK)
            << path;
    }
}

}  // namespace
