#pragma once
// Which processes the daemon takes for the tray app. A Mac holds one copy of the app, found by
// name as the system's tools find it. A relocated root is a Mac of its own among many on this
// machine (tests, benchmarks and runs side by side): there the app is only a process running this
// root's copy of the app's executable, so a daemon stopping or looking in one root never reaches
// another root's app.

#include <optional>
#include <string>

namespace trayapp {

// Under a relocated root: that root's app executable, its links resolved as the process table
// shows executables (platform::processesRunning finds its processes). Nothing on the real file
// system, where the app is found by name.
std::optional<std::string> executableOfThisRoot();

}  // namespace trayapp
