#pragma once
// The crash-handler program that error reporting is started with: kept at a fixed place under
// the agent's data folder and deployed there from the copy shipped beside the daemon.

#include <functional>
#include <string>

// The path of a usable crash handler (deploying the shipped one when needed), or empty.
std::string ensureCrashpadHandlerDeployed();

// The crash handler shipped with the daemon, or empty.
std::string locateBundledCrashpadHandler();

namespace varn {

// `ensureCrashpadHandlerDeployed` with its places given: `target` is used as it is while this
// process may execute it; otherwise the handler `locateBundled` finds is copied there, 0755.
std::string deployCrashpadHandler(const std::string& target, const std::function<std::string()>& locateBundled);

// The shipped handler of the executable at `executablePath`: beside it, else in the bundle's
// resources folder ("<folder>/../Resources").
std::string locateCrashpadHandlerFor(const std::string& executablePath);

}  // namespace varn
