#pragma once
// A schedule evaluator on a trusted clock of its own: the machine's clock is a fake, and the
// present moment is set the way the backend sets it, as a UTC time and a zone.

#include <atomic>
#include <chrono>
#include <string>

#include "TempRoot.h"
#include "TrustedClock.h"
#include "dc/ScheduleClassificationEvaluator.h"
#include "platform/clock/FakeClock.h"

namespace dc_test {

class FakeBootClock final : public varn::BootClock {
public:
    std::chrono::nanoseconds sinceBoot() const override { return std::chrono::seconds(1000); }
};

struct ScheduleClockRig {
    zeph::testing::TempRoot root;
    platform::FakeClock wall;
    FakeBootClock boot;
    varn::TrustedClock clock{wall, boot, root.path() + "/trusted_time.json"};
    qorv::scd::ScheduleClassificationEvaluator evaluator{clock};

    // The present moment: "2025-03-03T09:00:00Z" in the zone given.
    void at(const std::string& utc, const std::string& zone = "UTC") { clock.updateFromBackend(utc, zone); }
};

}  // namespace dc_test
