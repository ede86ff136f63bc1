#pragma once
// The system's cryptographically secure random source.

#include <cstddef>

// Fills `into` with `count` random bytes; throws std::system_error when the source fails.
void secureRandom(unsigned char* into, std::size_t count);
