#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "logging/YieldPace.h"

namespace {

using zeph::logging::YieldPace;
using std::chrono::microseconds;

// One step of a log thread's life: an item finished at `atMicros`, or the thread about to sleep.
struct Step {
    long atMicros;
    bool sleeps;
    bool yields;  // what afterItem should answer (sleeps: unused)
};

struct PaceCase {
    std::string name;
    std::vector<Step> steps;
};

TEST(YieldPace, YieldsOnceAStretchOfWorkHasLastedItsLengthAndStartsAgainAfterAYieldOrASleep) {
    const std::vector<PaceCase> cases = {
        {"items inside one stretch never yield", {{0, false, false}, {100, false, false}, {199, false, false}}},
        {"the item that ends the stretch yields",
         {{0, false, false}, {150, false, false}, {200, false, true}}},
        {"after a yield the next item begins a new stretch",
         {{0, false, false}, {200, false, true}, {250, false, false}, {449, false, false}, {450, false, true}}},
        {"one long item yields as soon as it ends", {{0, false, false}, {5'000, false, true}}},
        {"a sleep ends the stretch: the first item after it begins the next",
         {{0, false, false}, {150, true, false}, {1'000, false, false}, {1'199, false, false}, {1'200, false, true}}},
    };
    for (const PaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        YieldPace pace;
        const auto start = std::chrono::steady_clock::now();
        for (const Step& step : c.steps) {
            if (step.sleeps) {
                pace.beforeSleep();
                continue;
            }
            EXPECT_EQ(pace.afterItem(start + microseconds(step.atMicros)), step.yields) << "at " << step.atMicros << " us";
        }
    }
}

}  // namespace
