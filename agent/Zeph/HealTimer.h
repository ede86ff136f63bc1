#pragma once
// The heal timer: every 14 s it sets owner root:wheel and the expected modes on the agent's
// folders and the protection state file, so a hand-made change does not last.

#include <sys/types.h>

#include <array>
#include <chrono>
#include <functional>
#include <string_view>

#include "paths/ZephPaths.h"
#include "platform/clock/Clock.h"

namespace zeph {

struct HealTarget {
    std::string_view path;  // fixed path, resolved under the root
    mode_t modeWhileProtected;
    mode_t modeWhileUnprotected;
};

inline constexpr std::array<HealTarget, 3> kHealTargets{{
    {paths::kZephDataDir, 0700, 0755},
    {paths::kVarnSecureDir, 0701, 0755},
    {paths::kProtectionStateFile, 0600, 0644},
}};

inline constexpr std::chrono::seconds kHealPeriod{14};
inline constexpr std::chrono::seconds kHealLeeway{1};

// One repair pass. Each target is opened without following a symbolic link and changed through
// its descriptor, so a link planted at one of these paths is never followed; a missing target is
// skipped. Never creates anything.
void healAgentPaths(bool protectionEnabled);

// Starts the timer on its own serial queue "com.varn.protection.heal"; it lives for the process
// (a second start replaces the first). Each fire reads the protection switch once.
void startHealTimer(std::function<bool()> isProtectionEnabled, platform::Clock& clock = platform::systemClock());

// Cancels the running timer; tests use it before their clock goes away.
void stopHealTimer();

}  // namespace zeph
