#pragma once
// Ending processes by name, straight against the process table (no shell, no tool).

#include <string>

namespace platform {

// Sends SIGKILL to every process whose name is exactly `name`: the kernel's command name for
// names of up to 15 bytes, the executable's file name for longer ones (the kernel cuts the
// command name there). True when at least one process was signalled; an empty name signals none.
bool killProcessesNamed(const std::string& name);

}  // namespace platform
