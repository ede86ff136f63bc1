#pragma once
// Hands memory the heap holds free back to the system. After a large file was read the heap keeps
// its peak; without this the daemon's resident size would stay at the largest file's cost.

namespace platform {

void returnFreeMemory();

}  // namespace platform
