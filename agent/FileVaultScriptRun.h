#pragma once
// Runs the FileVault enable script as a child of the daemon, without a shell: argument zero is
// the script's path, the environment is the daemon's plus SUDO_USER naming the console user.

#include <optional>
#include <string>

// The wait status of the child; nothing when no child could be created. A child that cannot
// execute the script ends with status 1.
std::optional<int> runFileVaultScript(const std::string& scriptPath, const std::string& sudoUser);
