#pragma once
// Signalling processes by name or by executable, straight against the process table (no shell,
// no tool).

#include <string>

namespace platform {

// Sends SIGKILL to every process whose name is exactly `name`: the kernel's command name for
// names of up to 15 bytes, the executable's file name for longer ones (the kernel cuts the
// command name there). True when at least one process was signalled; an empty name signals none.
bool killProcessesNamed(const std::string& name);

// Sends `signal` to every process running exactly `executable` (see processesRunning). True when
// at least one process was signalled.
bool signalProcessesRunning(const std::string& executable, int signal);

}  // namespace platform
