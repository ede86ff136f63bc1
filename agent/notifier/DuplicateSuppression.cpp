/*
 * Lets a notice through by its key's last recorded time; repeats are turned away under a shared
 * lock, and the exclusive one is taken to record a new time.
 */
#include "notifier/DuplicateSuppression.h"

#include <mutex>
#include <shared_mutex>

#include "ac/AcSharedState.h"

bool sendNotification(const std::string& key) { return sendNotification(key, platform::systemClock()); }

bool sendNotification(const std::string& key, const platform::Clock& clock) {
    const auto now = clock.steadyNow();
    {
        std::shared_lock lock(notification_mutex);
        const auto seen = notification_map.find(key);
        // At exactly two minutes the key passes again.
        if (seen != notification_map.end() && now - seen->second < NOTIFICATION_THRESHOLD) return false;
    }
    std::unique_lock lock(notification_mutex);
    notification_map[key] = now;
    return true;
}
