#pragma once
// Per-key suppression of repeated notices: a notice for a key is let through at most once every
// NOTIFICATION_THRESHOLD. The table (`notification_map` under `notification_mutex`) is shared
// with application control and only grows.

#include <chrono>
#include <string>

#include "platform/clock/Clock.h"

inline constexpr std::chrono::minutes NOTIFICATION_THRESHOLD{2};

// True, recording now as the key's time, when the key was never let through or was last let
// through NOTIFICATION_THRESHOLD or longer ago; false otherwise (the key's time stays).
bool sendNotification(const std::string& key);
bool sendNotification(const std::string& key, const platform::Clock& clock);
