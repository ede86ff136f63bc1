/*
 * Stateless string and flag tests over what is known of an exec. The exemption rule combines path,
 * team, signature flags and platform status; the other functions each answer one independent
 * question.
 */
#include "EndpointSecurity/ExecRules.h"

#include "ac/AcSharedState.h"
#include "platform/es/EsTypes.h"
#include "selfProtection/AgentTeamId.h"

bool isFileVaultDisable(std::string_view path, const std::vector<std::string>& arguments) {
    if (path != "/usr/bin/fdesetup") return false;
    for (const std::string& argument : arguments) {
        if (argument == "disable") return true;
    }
    return false;
}

std::string bundleNameOf(std::string_view path) {
    const std::size_t bundleEnd = path.find(".app/");
    if (bundleEnd == std::string_view::npos) return {};
    // A match at 0 has nothing before it, and 0 - 1 would wrap and search the whole path. For
    // "/Applications/Foo.app/x" the match is at 17, the slash at 13, and the name is "Foo.app".
    const std::size_t slash = bundleEnd == 0 ? std::string_view::npos : path.rfind('/', bundleEnd - 1);
    const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    return std::string(path.substr(start, bundleEnd - start)) + ".app";
}

std::string maintainerOf(std::string_view teamId, std::string_view signingId) {
    if (teamId.empty() && signingId.starts_with("com.apple.")) return "Apple Inc.";
    return std::string(teamId);
}

namespace {

bool isAgentSigned(const ExecImage& image) {
    constexpr std::uint32_t kValidlySigned = CS_VALID | CS_SIGNED;
    return image.teamId == kAgentTeamId && (image.codesigningFlags & kValidlySigned) == kValidlySigned;
}

bool holdsAgentMarker(std::string_view path) {
    return path.find("com.varn.tunnel") != std::string_view::npos || path.find("Varn") != std::string_view::npos;
}

}  // namespace

bool isExemptFromApplicationControl(const ExecImage& image) {
    // Must come first: these paths also contain "/Applications/", so the last test would not
    // exempt them.
    if (image.path.find("/System/Applications/Utilities/") != std::string::npos) return true;
    if (holdsAgentMarker(image.path) && isAgentSigned(image)) return true;
    // Being on the allowlist removes the exemption: such a program goes through application
    // control.
    return image.isPlatformBinary && image.path.find("/Applications/") == std::string::npos &&
           !kAppleGuiAppAllowlist.contains(image.signingId);
}
