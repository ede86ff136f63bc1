#pragma once
// Application control's process-wide objects that other areas share: the duplicate-notice
// suppression map and the allowlist of Apple GUI applications.

#include <chrono>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

// Key text to the time its notice was last let through; guarded by `notification_mutex`.
extern std::unordered_map<std::string, std::chrono::steady_clock::time_point> notification_map;
extern std::shared_mutex notification_mutex;

// Bundle identifiers of Apple applications; exact, case-sensitive matches. Never changed.
extern const std::unordered_set<std::string> kAppleGuiAppAllowlist;
