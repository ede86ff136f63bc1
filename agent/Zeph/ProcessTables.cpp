/*
 * Wraps runMinuteJob in a callable object and tests paths against the installation list by plain
 * prefix.
 */
#include "Zeph/ProcessTables.h"

#include "MinuteJob.h"

const std::function<void()> callbackEveryMins = [] { runMinuteJob(); };


bool isProtectedZephPath(const std::string& path) {
    for (std::string_view prefix : g_protectedZephPaths) {
        if (std::string_view(path).starts_with(prefix)) return true;
    }
    return false;
}
