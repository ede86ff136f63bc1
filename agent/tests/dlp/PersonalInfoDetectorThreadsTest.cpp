#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "dlp/PersonalInfoDetector.h"

namespace {

using namespace qorv::PersonalInfoDetection;

// Each thread labels with its own detector (its own libmagic handles); results do not depend on
// what other threads analyse at the same time.
TEST(PersonalInfoDetectorThreads, ThreadsLabelIndependently) {
    const std::vector<std::string> texts = {
        "card 4111 1111 1111 1111",
        "#include <stdio.h>\n\nint main(void)\n{\n    printf(\"hello\\n\");\n    return 0;\n}\n",
        "mail john.doe@example.com",
        "Nothing sensitive in this sentence.\n",
    };
    const std::vector<int> expected = {2, 3, 1, 0};
    constexpr int kRounds = 20;
    std::vector<std::vector<int>> labels(texts.size());
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < texts.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                FileRecord record;
                std::string message;
                analyze_and_populate_file_info(texts[t], record, message);
                labels[t].push_back(toInt(record.label));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (std::size_t t = 0; t < texts.size(); ++t) EXPECT_EQ(labels[t], std::vector<int>(kRounds, expected[t])) << t;
}

}  // namespace
