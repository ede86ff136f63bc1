#pragma once
// The code-signing stand-in of this Linux build: the signing table read from the root-owned file
// at `zeph::paths::kCodeSigningTable`. A table that others could have written (the file or a
// folder above it not root's, or writable by group or others), or that does not parse, counts as
// empty, so every piece of code reads as unsigned.

#include "platform/codesign/CodeSigning.h"

namespace platform {

class LinuxCodeSigning final : public CodeSigning {
public:
    // Reads the table at each call: signatures are asked for seldom, and a changed table applies
    // at once.
    SigningInfoLookup staticSigningInfo(const std::string& path) override;
    // The code of a process is its executable, as /proc/<pid>/exe names it.
    std::optional<StaticSigningInfo> guestSigningInfo(pid_t pid) override;
    StaticValidity checkStaticValidity(const std::string& path, std::uint32_t flags,
                                       const std::optional<std::string>& requirement) override;
    // The running image is /proc/<pid>/exe, which still reads the program the process started
    // from after the file at its path was replaced.
    StaticValidity checkGuestValidity(pid_t pid, const std::string& path, std::uint32_t flags,
                                      const std::optional<std::string>& requirement) override;
};

}  // namespace platform
