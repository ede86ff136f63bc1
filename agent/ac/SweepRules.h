#pragma once
// The pure rules of the sweep of running applications.

#include <string>

// True for applications the sweep never ends: system utilities, Apple applications outside the
// two application folders that are not on the allowlist, applications without a bundle identifier
// ("N/A" or empty) outside them, and the product's own applications, which must carry the agent's
// team identifier (a path naming the product proves nothing by itself).
bool exemptFromSweep(const std::string& executablePath, const std::string& bundleId, const std::string& teamId);

// The bundle name before the first ".app/" of the path, without ".app"; empty when there is none.
std::string sweepAppName(const std::string& executablePath);
