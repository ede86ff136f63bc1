#include "platform/codesign/FakeCodeSigning.h"

#include <stdexcept>

namespace platform {

FakeCodeSigning::FakeCodeSigning(const std::string& fixtureJson) {
    const nlohmann::json document = nlohmann::json::parse(fixtureJson, nullptr, false);
    std::string error = "the fixture is not JSON";
    if (document.is_discarded() || !parseSigningTable(document, table_, error)) throw std::invalid_argument(error);
}

SigningInfoLookup FakeCodeSigning::staticSigningInfo(const std::string& path) {
    std::lock_guard lock(mutex_);
    return lookUpSigningInfo(table_, path);
}

}  // namespace platform
