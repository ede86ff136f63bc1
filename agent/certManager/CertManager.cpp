#include "certManager/CertManager.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <memory>

#include "log.h"
#include "paths/ZephPaths.h"

namespace {

constexpr const char* kTag = "CERT_MGR";

// The oldest error on this thread's OpenSSL queue, as the library words it.
std::string opensslLastError() {
    std::array<char, 256> text{};
    ERR_error_string_n(ERR_get_error(), text.data(), text.size());
    return text.data();
}

bool fileExists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

CertManager& CertManager::getInstance() {
    static CertManager instance;
    return instance;
}

std::string CertManager::getClientCertPath() const { return zeph::paths::resolve(zeph::paths::kClientCertFile); }

std::string CertManager::getClientKeyPath() const { return zeph::paths::resolve(zeph::paths::kClientKeyFile); }

bool CertManager::getCertRemainingSeconds(const std::string& certificatePath, std::int64_t& remaining, std::string& err) {
    remaining = 0;
    const std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(certificatePath.c_str(), "r"), std::fclose);
    if (!file) {
        err = "cannot open cert file: " + certificatePath;
        return false;
    }
    ERR_clear_error();
    const std::unique_ptr<X509, void (*)(X509*)> certificate(PEM_read_X509(file.get(), nullptr, nullptr, nullptr),
                                                             X509_free);
    if (!certificate) {
        err = "cannot parse PEM certificate: " + certificatePath + " (" + opensslLastError() + ")";
        return false;
    }
    int days = 0;
    int seconds = 0;
    if (ASN1_TIME_diff(&days, &seconds, nullptr, X509_get0_notAfter(certificate.get())) != 1) {
        err = "cannot compute time to expiry for: " + certificatePath;
        return false;
    }
    remaining = static_cast<std::int64_t>(days) * 86400 + seconds;
    return true;
}

bool CertManager::hasValidClientCert() const {
    if (!fileExists(getClientKeyPath())) return false;
    const std::string certificatePath = getClientCertPath();
    if (!fileExists(certificatePath)) return false;
    std::int64_t remaining = 0;
    std::string err;
    if (!getCertRemainingSeconds(certificatePath, remaining, err)) {
        LOG_ERROR(LOGGER, "[Tag: {}] Client cert on disk is unreadable: [{}]", kTag, err);
        return false;
    }
    return remaining > 0;
}
