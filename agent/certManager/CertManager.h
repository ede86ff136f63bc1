#pragma once
// The EDR channel's TLS client certificate and key: where they live, whether the certificate on
// disk can be used, and their enrolment and renewal (a fresh EC P-256 key and request, signed by
// the backend, saved as a pair, then the channel reloaded).
//
// Key and certificate change as a pair: both temporaries are written whole and synced before
// either is renamed; the key is renamed first, then the certificate. A leftover key temporary
// means no rename happened (the old pair stands); a certificate temporary alone means the commit
// stopped after the key (the certificate is renamed in). Every check and every reader of the pair
// for the channel repairs such a leftover first.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

class CertManager {
public:
    // What a renewal uses outside this class; the daemon's own unless a test passes others.
    struct Services {
        std::function<std::int64_t()> now;  // Unix time in seconds
        // The organisation id and agent uid, reading the identity again when either is empty.
        std::function<bool(std::string& orgId, std::string& agentUid, std::string& error)> identity;
        std::function<bool(const std::string& csrPem, std::string& certificatePem, std::string& error)> enroll;
        std::function<bool(std::string& error)> reloadTls;
    };

    static constexpr std::int64_t kCheckIntervalSeconds = 86400;
    static constexpr std::int64_t kRenewThresholdSeconds = 864000;
    static constexpr std::int64_t kRetryDelaySeconds = 300;

    static CertManager& getInstance();
    explicit CertManager(Services services);
    CertManager(const CertManager&) = delete;
    CertManager& operator=(const CertManager&) = delete;

    // The places on disk of the fixed paths (under the path root).
    std::string getClientCertPath() const;
    std::string getClientKeyPath() const;

    // Key and certificate present and the certificate not yet expired. Whether the key matches
    // the certificate is not examined.
    bool hasValidClientCert() const;

    // For the channel's TLS settings: an interrupted commit repaired, then a valid certificate
    // whose public key belongs to the key on disk.
    bool hasUsableClientPair();

    // Seconds from now to the notAfter of the first PEM certificate in the file (negative once
    // expired); false with the reason in `err`.
    static bool getCertRemainingSeconds(const std::string& certificatePath, std::int64_t& remaining, std::string& err);

    // True when nothing was due, another check was running, or a certificate was enrolled and
    // saved; false when a due renewal failed (`err` says why; retried after 300 s).
    bool checkAndRenewIfDue(std::string& err);

    static bool generateKeyAndCsr(const std::string& org, const std::string& cn, std::string& keyPem,
                                  std::string& csrPem, std::string& err);
    static bool certMatchesKey(const std::string& certPem, const std::string& keyPem, std::string& err);
    // Whole-or-nothing write of one file with exactly `mode`, synced before the rename.
    static bool writeFileAtomic(const std::string& path, const std::string& content, unsigned mode, std::string& err);

    // Repairs a commit that stopped between its steps (see the top of this file).
    void recoverInterruptedCommit();

private:
    // As getCertRemainingSeconds, counted from `now` (Unix seconds) when given.
    static bool remainingSecondsAt(const std::string& certificatePath, const std::int64_t* now, std::int64_t& remaining,
                                   std::string& err);
    bool renewLocked(std::int64_t now, bool keyPresent, bool certPresent, std::string& err);
    bool commitPair(const std::string& keyPem, const std::string& certPem, std::string& err);

    Services services_;
    std::mutex renewMutex;
    std::mutex pairMutex_;  // the pair's commit and its repair
    std::atomic<std::int64_t> nextCheckAt{0};
    std::atomic<bool> certHealthy{false};
};

namespace certmanager {
std::string buildCsrCommonName(const std::string& orgId, const std::string& agentUid);
std::string sha256Hex(const std::string& text);
// The leaf of an enrolment reply: cut after the first certificate's end marker, one line feed
// added; `chained` tells whether more text followed.
std::string leafOnly(const std::string& certPem, bool& chained);
}  // namespace certmanager
