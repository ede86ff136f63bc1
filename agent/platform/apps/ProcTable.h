#pragma once
// Reading the Linux process table under /proc.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace platform {

// The ids of the processes now in the table, in ascending order.
std::vector<pid_t> processIds();

// The process's executable, with a " (deleted)" suffix removed; empty when it cannot be read.
std::optional<std::string> executablePathOf(pid_t pid);

// The process's command name as the kernel keeps it (at most 15 bytes).
std::optional<std::string> commandNameOf(pid_t pid);

}  // namespace platform
