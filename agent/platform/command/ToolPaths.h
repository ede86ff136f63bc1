#pragma once
// The system tools the daemon starts by absolute path, so a changed search path can never
// substitute another program for them.

namespace platform::tools {

inline constexpr const char* kLaunchctl = "/bin/launchctl";
inline constexpr const char* kOpen = "/usr/bin/open";
inline constexpr const char* kSudo = "/usr/bin/sudo";
inline constexpr const char* kShell = "/bin/sh";

}  // namespace platform::tools
