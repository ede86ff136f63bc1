#pragma once
// The code-signing service tests install: answers from a signing table given as a JSON fixture.

#include <mutex>
#include <string>

#include "platform/codesign/CodeSigning.h"
#include "platform/codesign/SigningTable.h"

namespace platform {

class FakeCodeSigning final : public CodeSigning {
public:
    // Throws std::invalid_argument when the fixture is not a signing table.
    explicit FakeCodeSigning(const std::string& fixtureJson);

    SigningInfoLookup staticSigningInfo(const std::string& path) override;

private:
    std::mutex mutex_;
    SigningTable table_;
};

}  // namespace platform
