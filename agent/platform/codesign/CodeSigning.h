#pragma once
// The code-signing service: what the signature of the code at a path, or of the code running in
// a process, says about who signed it, and whether a signature holds. Code above this reads like
// the platform's code-signing calls (create the object, copy the signing information, check the
// validity); the service in force is the table-driven Linux stand-in unless a test installed
// another (`ScopedCodeSigning`).

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// One certificate of a signature's chain.
struct SigningCertificate {
    std::optional<std::string> commonName;
    std::vector<std::string> organization;        // the subject's organisation name values
    std::vector<std::string> organizationalUnit;  // the subject's organisational unit values
};

// The signing information of a piece of code (the platform's kSecCSSigningInformation).
struct StaticSigningInfo {
    std::vector<SigningCertificate> certificates{};  // leaf first; empty for unsigned code
    std::optional<std::string> teamIdentifier{};
    std::optional<std::string> identifier{};  // the signing identifier; for apps the bundle identifier
};

// Status codes of the code-signing calls, with the platform's numbers.
using OSStatus = std::int32_t;
inline constexpr OSStatus errSecSuccess = 0;
inline constexpr OSStatus errSecCSReqFailed = -67050;
inline constexpr OSStatus errSecCSReqInvalid = -67052;
inline constexpr OSStatus errSecCSSignatureFailed = -67061;
inline constexpr OSStatus errSecCSUnsigned = -67062;
inline constexpr OSStatus errSecCSNoSuchCode = -67065;
inline constexpr OSStatus errSecCSStaticCodeNotFound = -67068;

// Validity flags of a static check.
inline constexpr std::uint32_t kSecCSCheckAllArchitectures = 0x01;
inline constexpr std::uint32_t kSecCSCheckNestedCode = 0x08;
inline constexpr std::uint32_t kSecCSStrictValidate = 0x10;

// The outcome of creating a static code object for a path and checking its signature.
struct StaticValidity {
    enum class Outcome {
        Valid,         // the signature holds (and meets the requirement, when one was given)
        CannotCreate,  // no static code object could be made for the path
        Invalid,       // unsigned, altered, or the requirement is not met
    };
    Outcome outcome = Outcome::CannotCreate;
    OSStatus status = errSecCSStaticCodeNotFound;
    StaticSigningInfo info;  // of the checked signature; filled when valid
};

// The step at which reading the signing information failed.
enum class SigningInfoStep { Url, StaticCode, SigningInformation };

struct SigningInfoLookup {
    std::optional<SigningInfoStep> failedAt;  // empty: `info` holds the signing information
    StaticSigningInfo info;
};

class CodeSigning {
public:
    virtual ~CodeSigning() = default;
    // The signing information of the static code at `path` (a bundle folder or an executable).
    virtual SigningInfoLookup staticSigningInfo(const std::string& path) = 0;
    // The signing information of the code running in `pid`; nothing when there is no such code
    // or its information cannot be read.
    virtual std::optional<StaticSigningInfo> guestSigningInfo(pid_t pid) = 0;
    // Creates the static code for `path` and checks its signature with `flags`, and against
    // `requirement` (the platform's requirement text) when one is given.
    virtual StaticValidity checkStaticValidity(const std::string& path, std::uint32_t flags,
                                               const std::optional<std::string>& requirement) = 0;
    // The same check of the code running in `pid`, whose executable is `path`: the bytes checked
    // are the process's running image, not what lies at `path` now. Cannot create the code when
    // the process is gone.
    virtual StaticValidity checkGuestValidity(pid_t pid, const std::string& path, std::uint32_t flags,
                                              const std::optional<std::string>& requirement) = 0;
};

// The service in force.
CodeSigning& codeSigning();

// Installs a service for the life of the guard and puts the previous one back afterwards.
// Install before the threads that ask start; the service must outlive the guard.
class ScopedCodeSigning {
public:
    explicit ScopedCodeSigning(CodeSigning& service);
    ~ScopedCodeSigning();
    ScopedCodeSigning(const ScopedCodeSigning&) = delete;
    ScopedCodeSigning& operator=(const ScopedCodeSigning&) = delete;

private:
    CodeSigning* previous_;
};

}  // namespace platform
