/*
 * A sliding-window counter per signing identifier: expired grants leave from the front of a
 * time-ordered queue, and the remaining count is compared with the limit, all under one mutex.
 */
#include "selfProtection/RestartBudget.h"

RestartBudget::RestartBudget(std::size_t limit, std::chrono::steady_clock::duration window)
    : limit_(limit), window_(window) {}

bool RestartBudget::consume(const std::string& signingId, TimePoint now) {
    std::lock_guard lock(mutex_);
    std::deque<TimePoint>& granted = restarts_[signingId];
    while (!granted.empty() && now - granted.front() > window_) granted.pop_front();
    if (granted.size() >= limit_) return false;
    granted.push_back(now);
    return true;
}
