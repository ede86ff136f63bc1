/*
 * Serves signing questions from a table file that is loaded afresh for each one, and holds the
 * process-wide pointer to the service in force. That pointer starts at the Linux service, and a
 * scoped guard swaps it for another. The lookups themselves are shared functions that take the
 * loaded table and a path.
 */
#include "platform/codesign/LinuxCodeSigning.h"

#include <atomic>

#include "UnixSocket/TrustedPath.h"
#include "coreUtility/JsonFile.h"
#include "paths/ZephPaths.h"
#include "platform/apps/ProcTable.h"
#include "platform/codesign/SigningTable.h"

namespace platform {
namespace {

LinuxCodeSigning& linuxService() {
    static LinuxCodeSigning service;
    return service;
}

std::atomic<CodeSigning*>& installed() {
    static std::atomic<CodeSigning*> service{&linuxService()};
    return service;
}

// Each early return hands back the empty table, and a failed parse leaves it empty too, so callers
// need no error path of their own.
SigningTable trustedTable() {
    SigningTable table;
    if (!trustedpath::checkFile(zeph::paths::kCodeSigningTable).trusted) return table;
    nlohmann::json document;
    coreUtility::JsonFileFailure failure;
    if (!coreUtility::parseJsonFile(zeph::paths::resolve(zeph::paths::kCodeSigningTable), document, failure)) return table;
    std::string ignored;
    parseSigningTable(document, table, ignored);
    return table;
}

}  // namespace

SigningInfoLookup LinuxCodeSigning::staticSigningInfo(const std::string& path) {
    return lookUpSigningInfo(trustedTable(), path);
}

std::optional<StaticSigningInfo> LinuxCodeSigning::guestSigningInfo(pid_t pid) {
    return lookUpGuestSigningInfo(trustedTable(), executablePathOf(pid));
}

// The stand-in has no architectures or nested code to tell apart, so the flags change nothing.
StaticValidity LinuxCodeSigning::checkStaticValidity(const std::string& path, std::uint32_t /*flags*/,
                                                     const std::optional<std::string>& requirement) {
    return platform::checkStaticValidity(trustedTable(), path, requirement);
}

StaticValidity LinuxCodeSigning::checkGuestValidity(pid_t pid, const std::string& path, std::uint32_t /*flags*/,
                                                    const std::optional<std::string>& requirement) {
    // The default result is "cannot create" with the static-code-not-found status.
    if (pid <= 0) return {};
    // The entry is chosen by `path`, while the digest is taken through the /proc link.
    return platform::checkStaticValidity(trustedTable(), path, requirement, "/proc/" + std::to_string(pid) + "/exe");
}

CodeSigning& codeSigning() { return *installed().load(std::memory_order_acquire); }

// Nested guards must end in reverse order, because each puts back the pointer it found when it was
// made.
ScopedCodeSigning::ScopedCodeSigning(CodeSigning& service)
    : previous_(installed().exchange(&service, std::memory_order_acq_rel)) {}

ScopedCodeSigning::~ScopedCodeSigning() { installed().store(previous_, std::memory_order_release); }

}  // namespace platform
