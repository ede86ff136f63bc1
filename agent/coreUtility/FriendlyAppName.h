#pragma once
// The name an application is shown under, taken from its executable's path.

#include <string>

namespace coreUtility {

// The outermost bundle's name when the path lies inside a ".app" bundle (so a helper inside
// another application's bundle carries that application's name); otherwise the last path
// component without a trailing ".app". An empty path stays empty; a path that leaves no name
// (such as "/") is returned as it is.
std::string friendlyAppName(const std::string& path);

}  // namespace coreUtility
