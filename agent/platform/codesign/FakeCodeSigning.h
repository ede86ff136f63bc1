#pragma once
// The code-signing service tests install: answers from a signing table given as a JSON fixture,
// with the executables of the processes a test declares, and remembers each static check asked.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/codesign/CodeSigning.h"
#include "platform/codesign/SigningTable.h"

namespace platform {

class FakeCodeSigning final : public CodeSigning {
public:
    struct StaticCheck {
        std::string path;
        std::uint32_t flags = 0;
        std::optional<std::string> requirement;
        std::optional<pid_t> runningIn;  // a check of running code: its process
    };

    // Throws std::invalid_argument when the fixture is not a signing table.
    explicit FakeCodeSigning(const std::string& fixtureJson);

    // The process `pid` runs the executable at `path`.
    void addProcess(pid_t pid, std::string executablePath);
    // The process `pid` runs the bytes of `imageFile` (what its executable held when it started);
    // without one, a running-code check reads the executable's path.
    void setRunningImage(pid_t pid, std::string imageFile);

    SigningInfoLookup staticSigningInfo(const std::string& path) override;
    std::optional<StaticSigningInfo> guestSigningInfo(pid_t pid) override;
    StaticValidity checkStaticValidity(const std::string& path, std::uint32_t flags,
                                       const std::optional<std::string>& requirement) override;
    StaticValidity checkGuestValidity(pid_t pid, const std::string& path, std::uint32_t flags,
                                      const std::optional<std::string>& requirement) override;

    std::vector<StaticCheck> staticChecks() const;

private:
    mutable std::mutex mutex_;
    SigningTable table_;
    std::map<pid_t, std::string> processes_;
    std::map<pid_t, std::string> runningImages_;
    std::vector<StaticCheck> staticChecks_;
};

}  // namespace platform
