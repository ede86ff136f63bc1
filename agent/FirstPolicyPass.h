#pragma once
// The start-up policy pass: every device module reads the policy before any of them enforces it,
// then the screen lock is applied. Runs on the main thread before the background threads start.

class GlobalConfigs;
namespace qorv::scd {
class ScheduleClassificationEvaluator;
}
class ScreenLockManager;

// On the process-wide store, schedule table and screen lock; always true.
bool parseAndApplyPolicies();

// The same on given parts (tests).
bool parseAndApplyPolicies(GlobalConfigs& configs, qorv::scd::ScheduleClassificationEvaluator& schedules,
                           ScreenLockManager& screenLock);
