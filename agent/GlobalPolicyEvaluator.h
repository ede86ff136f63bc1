#pragma once
// Readers of the GLOBAL_POLICIES section of the policy document.

#include <nlohmann/json.hpp>

#include <string>

namespace qorv::g_evaluator {

// GLOBAL_POLICIES.SCREEN_LOCK_POLICY.scr_idle_time_mins: a JSON integer or a text holding a
// decimal integer (leading blanks skipped, trailing text ignored). `minutes` starts at -1; true
// only with a value of 0 or more, otherwise false with the reason in `error`. Never throws.
bool getScrIdleTime(nlohmann::json document, int& minutes, std::string& error);

// GLOBAL_POLICIES.DISK_ENCRYPTION_POLICY.enabled as a JSON boolean; false with the reason in
// `error` when it is missing or of another type. Never throws.
bool getDiskEncrytion(nlohmann::json document, bool& enabled, std::string& error);

}  // namespace qorv::g_evaluator
