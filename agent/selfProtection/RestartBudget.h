#pragma once
// The tray-app watchdog's guard against a crash loop: per signing identifier, at most `limit`
// restarts within any sliding window. A refusal does not extend the window.

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

class RestartBudget {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    RestartBudget(std::size_t limit, std::chrono::steady_clock::duration window);

    // True, and the restart counted, when fewer than `limit` restarts of `signingId` were granted
    // within the window before `now`; a grant exactly one window old still counts.
    bool consume(const std::string& signingId, TimePoint now);

private:
    const std::size_t limit_;
    const std::chrono::steady_clock::duration window_;
    std::mutex mutex_;
    std::unordered_map<std::string, std::deque<TimePoint>> restarts_;
};
