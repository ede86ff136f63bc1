#pragma once
// The tray app as the daemon knows it.

#include <string_view>

namespace zeph {

// The tray app's process name: the watchdog looks for it and the stop path ends it.
inline constexpr std::string_view kTrayAppProcessName = "VarnSecure";

}  // namespace zeph
