#pragma once
// State of the configuration loop that outlives one cycle.

// Consecutive get-config replies with a status of 500 or more; only the loop's thread touches it.
extern int gGetConfig5xxStreak;
// The streak length that forces a new sign-in.
inline constexpr int kMax5xxBeforeRelogin = 3;
