#pragma once
// The code-signing service: what the signature of the code at a path says about who signed it.
// Code above this reads like the platform's static-code calls (create the object, copy the
// signing information, take the certificate chain); the service in force is the table-driven
// Linux stand-in unless a test installed another (`ScopedCodeSigning`).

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

// The signing information of a piece of static code (the platform's kSecCSSigningInformation).
struct StaticSigningInfo {
    std::vector<SigningCertificate> certificates;  // leaf first; empty for unsigned code
    std::optional<std::string> teamIdentifier;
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
