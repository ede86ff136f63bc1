#pragma once
// The verdict of every policy decision, stored as a 32-bit signed integer.

#include <cstdint>

enum ACTION_TO_APPLY : std::int32_t {
    ACTION_NONE = 0,
    ACTION_BLOCK = 1,
    ACTION_ALLOW = 2,
    ACTION_READ_ONLY = 3,
    ALLOW_AND_MONITOR = 4,  // no action word produces it
};
