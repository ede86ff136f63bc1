#pragma once
// The read-only remount of one disk the mount path starts on a thread of its own once it lets the
// mount go ahead.

#include <chrono>
#include <string>

#include "platform/clock/Clock.h"

// The remount starts before the mount has finished, so a failed unmount is tried again.
inline constexpr int kRemountUnmountAttempts = 10;
inline constexpr std::chrono::seconds kRemountRetryPause{1};

// Unmounts the disk (tried up to 10 times, 1 s apart) and mounts it read-only after the first
// success, then tells the user. Every failure is logged; nothing is returned.
void handleDiskOperations(const std::string& bsdName, platform::Clock& clock = platform::systemClock());
