#pragma once
// Stand-in for the loader's call that names the running executable.

#include <cstdint>

// Copies the executable's path, zero-terminated, into `buffer` and returns 0. When `*size` is
// too small it returns -1 and sets `*size` to the size needed (terminating zero included).
int _NSGetExecutablePath(char* buffer, std::uint32_t* size);
