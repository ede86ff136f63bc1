/*
 * Answers code-signing questions from a table parsed once in the constructor, using the same
 * lookup functions as the Linux service. Process ids are first mapped to the paths a test
 * declared, and those paths then select table entries. One mutex guards the table, both process
 * maps and the record of checks, so a test may add processes while other threads ask.
 */
#include "platform/codesign/FakeCodeSigning.h"

#include <stdexcept>

namespace platform {

FakeCodeSigning::FakeCodeSigning(const std::string& fixtureJson) {
    // With exceptions turned off, malformed text gives a discarded value, which the next check
    // turns into this message; a parse failure of the table replaces it.
    const nlohmann::json document = nlohmann::json::parse(fixtureJson, nullptr, false);
    std::string error = "the fixture is not JSON";
    if (document.is_discarded() || !parseSigningTable(document, table_, error)) throw std::invalid_argument(error);
}

void FakeCodeSigning::addProcess(pid_t pid, std::string executablePath) {
    std::lock_guard lock(mutex_);
    processes_.insert_or_assign(pid, std::move(executablePath));
}

SigningInfoLookup FakeCodeSigning::staticSigningInfo(const std::string& path) {
    std::lock_guard lock(mutex_);
    return lookUpSigningInfo(table_, path);
}

std::optional<StaticSigningInfo> FakeCodeSigning::guestSigningInfo(pid_t pid) {
    std::lock_guard lock(mutex_);
    const auto process = processes_.find(pid);
    if (process == processes_.end()) return std::nullopt;
    return lookUpGuestSigningInfo(table_, process->second);
}

StaticValidity FakeCodeSigning::checkStaticValidity(const std::string& path, std::uint32_t flags,
                                                    const std::optional<std::string>& requirement) {
    std::lock_guard lock(mutex_);
    // Recorded before the answer is worked out, so failed checks are listed too. The flags are
    // only recorded and do not affect the result.
    staticChecks_.push_back({path, flags, requirement, std::nullopt});
    return platform::checkStaticValidity(table_, path, requirement);
}

void FakeCodeSigning::setRunningImage(pid_t pid, std::string imageFile) {
    std::lock_guard lock(mutex_);
    runningImages_.insert_or_assign(pid, std::move(imageFile));
}

StaticValidity FakeCodeSigning::checkGuestValidity(pid_t pid, const std::string& path, std::uint32_t flags,
                                                   const std::optional<std::string>& requirement) {
    std::lock_guard lock(mutex_);
    staticChecks_.push_back({path, flags, requirement, pid});
    const auto image = runningImages_.find(pid);
    if (image == runningImages_.end()) return platform::checkStaticValidity(table_, path, requirement);
    // The path still selects the table entry; the image file only supplies the bytes to hash.
    return platform::checkStaticValidity(table_, path, requirement, image->second);
}

std::vector<FakeCodeSigning::StaticCheck> FakeCodeSigning::staticChecks() const {
    std::lock_guard lock(mutex_);
    return staticChecks_;
}

}  // namespace platform
