#pragma once
// The EDR channel's TLS client certificate and key files: where they live and whether the
// certificate on disk can be used. Both files are replaced by rename, so a reader sees a whole
// old file or a whole new one; nothing here holds state or a lock.

#include <cstdint>
#include <string>

class CertManager {
public:
    static CertManager& getInstance();

    // The places on disk of the fixed paths (under the path root).
    std::string getClientCertPath() const;
    std::string getClientKeyPath() const;

    // Key and certificate present and the certificate not yet expired. Whether the key matches
    // the certificate is not examined.
    bool hasValidClientCert() const;

    // Seconds from now to the notAfter of the first PEM certificate in the file (negative once
    // expired); false with the reason in `err`.
    static bool getCertRemainingSeconds(const std::string& certificatePath, std::int64_t& remaining, std::string& err);
};
