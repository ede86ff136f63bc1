/*
 * Decides from path, bundle identifier and team identifier whether a running application is left
 * alone, and derives a display name from its path. Both functions work on text alone and touch no
 * file or process.
 */
#include "ac/SweepRules.h"

#include "ac/AcSharedState.h"
#include "selfProtection/AgentTeamId.h"

namespace {

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace

bool exemptFromSweep(const std::string& executablePath, const std::string& bundleId, const std::string& teamId) {
    const bool inSystemApps = contains(executablePath, "/System/Applications/");
    // This is a substring test, so it also holds for paths under /System/Applications/ and for an
    // Applications folder deeper in the tree.
    const bool inApplications = contains(executablePath, "/Applications/");
    const bool inFolders = inSystemApps || inApplications;
    if (bundleId.starts_with("com.apple.") && !inFolders && !kAppleGuiAppAllowlist.contains(bundleId)) return true;
    if ((bundleId.empty() || bundleId == "N/A") && !inFolders) return true;
    const bool namesProduct = contains(executablePath, "Varn") || contains(executablePath, "VarnSecure.app") ||
                              contains(executablePath, "com.varn.tunnel");
    if (namesProduct && teamId == kAgentTeamId) return true;
    return contains(executablePath, "/System/Applications/Utilities/");
}

std::string sweepAppName(const std::string& executablePath) {
    const auto bundleEnd = executablePath.find(".app/");
    if (bundleEnd == std::string::npos) return {};
    // In "/Applications/Foo.app/Contents/MacOS/Foo" the marker is at 17 and the slash before it at
    // 13, so the three characters from 14 give "Foo". A helper bundle nested inside yields the
    // outer name too.
    const auto slash = executablePath.rfind('/', bundleEnd);
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    return executablePath.substr(start, bundleEnd - start);
}
