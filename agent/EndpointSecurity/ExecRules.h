#pragma once
// The pure rules of an exec decision: the FileVault guard's argument test, the bundle name, the
// maintainer and who is exempt from application control.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// True when `path` is exactly "/usr/bin/fdesetup" and one argument (argument 0 included) is
// exactly "disable".
bool isFileVaultDisable(std::string_view path, const std::vector<std::string>& arguments);

// The name of the outermost bundle: the path component that ends just before the first ".app/",
// with ".app" appended; empty when the path holds no ".app/".
std::string bundleNameOf(std::string_view path);

// "Apple Inc." for unsigned-by-team Apple code, otherwise the team identifier.
std::string maintainerOf(std::string_view teamId, std::string_view signingId);

struct ExecImage {
    std::string path;
    std::string signingId;
    std::string teamId;
    std::uint32_t codesigningFlags = 0;
    bool isPlatformBinary = false;
};

// Whether the exec takes the default allow without application control: the system utilities;
// the agent's own programs (a path marker AND the agent's team AND a valid signature, so a path
// merely holding a marker is examined); and Apple platform binaries outside any applications
// folder that are not on the GUI allowlist.
bool isExemptFromApplicationControl(const ExecImage& image);
