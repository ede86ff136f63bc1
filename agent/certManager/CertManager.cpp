/*
 * Keeps a client key and its certificate on disk and renews them when they are missing, unreadable
 * or close to expiry. A renewal generates a key and a signing request in memory, has the request
 * enrolled through the injected services, checks that the certificate fits the key, and only then
 * replaces the pair on disk and asks for a TLS reload. The two files are replaced through
 * temporaries and two renames, key first, and recoverInterruptedCommit relies on that order to
 * tell how far a stopped save had come. One mutex guards the files, another admits a single
 * renewal at a time, and two atomics hold the next check time and the last known health.
 */
#include "certManager/CertManager.h"

#include <fcntl.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "log.h"
#include "ossl/OpenSslHandles.h"
#include "paths/ZephPaths.h"
#include "varn/ErrorReporting.h"

namespace {

constexpr const char* kTag = "CERT_MGR";
// X.509 limits a common name to 64 characters; longer agent identifiers are hashed in
// buildCsrCommonName.
constexpr std::size_t kMaxCommonName = 64;
// Counted in hex digits, so this keeps the first 16 bytes of the SHA-256 digest.
constexpr std::size_t kHashedCommonName = 32;
constexpr const char* kEndMarker = "-----END CERTIFICATE-----";

using KeyContext = std::unique_ptr<EVP_PKEY_CTX, ossl::Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;

// The oldest error on this thread's OpenSSL queue, as the library words it.
std::string opensslLastError() {
    std::array<char, 256> text{};
    // ERR_get_error also removes the entry it returns. The oldest entry belongs to the current
    // operation only if the queue was emptied before it, which is why the public methods start
    // with ERR_clear_error.
    ERR_error_string_n(ERR_get_error(), text.data(), text.size());
    return text.data();
}

bool fileExists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

bool bioToString(BIO* buffer, std::string& out) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(buffer, &data);
    // The memory belongs to the BIO, so it is copied out. An empty buffer counts as failure
    // because no PEM text is empty.
    if (size <= 0 || data == nullptr) return false;
    out.assign(data, static_cast<std::size_t>(size));
    return true;
}

const char* trueFalse(bool value) { return value ? "true" : "false"; }

std::string temporaryOf(const std::string& path) { return path + ".tmp"; }

// Writes `content` to `<path>.tmp` with exactly `mode` and syncs it; the temporary stays for the
// caller to rename. A stale temporary is removed first and a link in its place is never followed.
bool writeTemporary(const std::string& path, const std::string& content, unsigned mode, std::string& err) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) {
        try {
            std::filesystem::create_directories(parent);
        } catch (const std::exception& e) {
            err = "cannot create directory for " + path + ": " + e.what();
            return false;
        }
    }
    const std::string temporary = temporaryOf(path);
    // A missing temporary is the normal case. The leftover must go because O_EXCL below refuses a
    // name that already exists.
    if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) {
        err = "cannot open temp file: " + temporary;
        return false;
    }
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        err = "cannot open temp file: " + temporary;
        return false;
    }
    std::size_t written = 0;
    // write may take only part of the data, so the loop continues from the count reached. A signal
    // before any byte was written just repeats the call, and a result of zero is treated as
    // failure so that the loop cannot spin.
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            ::unlink(temporary.c_str());
            err = "write failed for temp file: " + temporary;
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    // The mode given to open is reduced by the process umask; fchmod sets it exactly. The sync
    // comes before the caller's rename, so the final name is not given to a file whose content has
    // yet to be written out.
    if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) {
        ::close(fd);
        ::unlink(temporary.c_str());
        err = "write failed for temp file: " + temporary;
        return false;
    }
    ::close(fd);
    return true;
}

// Renaming within one folder swaps the file in a single step, so a reader finds either the old
// content or the new. On failure the temporary is deleted, which is why commitPair does not use
// this for its second rename.
bool renameIn(const std::string& path, std::string& err) {
    const std::string temporary = temporaryOf(path);
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        err = "rename failed: " + temporary + " -> " + path;
        return false;
    }
    return true;
}

// A rename changes the folder, not the file, so the folder is synced to make the new name last.
// This is best effort: failures are not reported. A bare file name has an empty parent and stands
// for the current folder.
void syncFolderOf(const std::string& path) {
    const std::string parent = std::filesystem::path(path).parent_path().string();
    const int fd = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// A file that cannot be opened gives an empty string, which certMatchesKey then rejects as
// unparsable. Longer files are cut off at 1 MiB, that is after 256 full blocks, not refused.
std::string readSmallFile(const std::string& path) {
    std::string text;
    const std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) return text;
    std::array<char, 4096> block{};
    // A key or certificate is a few kilobytes; a larger file is not one of ours.
    while (text.size() < 1024 * 1024) {
        const std::size_t n = std::fread(block.data(), 1, block.size(), file.get());
        if (n == 0) break;
        text.append(block.data(), n);
    }
    return text;
}

}  // namespace

namespace certmanager {

std::string sha256Hex(const std::string& text) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    // The high half of each byte goes first, so 0x3F becomes "3f" and the 32 bytes of SHA-256
    // become 64 digits.
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0x0F];
    }
    return hex;
}

// An identifier of up to 64 bytes is used unchanged. A longer one becomes orgId, a dash and 32
// hash digits: a 10-byte orgId gives 43 bytes, and one of 31 bytes just fits with 64. From 32
// bytes on the sum exceeds the limit, and the hash stands alone.
std::string buildCsrCommonName(const std::string& orgId, const std::string& agentUid) {
    if (agentUid.size() <= kMaxCommonName) return agentUid;
    const std::string hashed = sha256Hex(agentUid).substr(0, kHashedCommonName);
    std::string name = orgId + "-" + hashed;
    return name.size() > kMaxCommonName ? hashed : name;
}

// Keeps the text up to the first end marker, so the first certificate is taken as the leaf, and
// puts one newline after it. Line breaks after the marker do not count as a chain; further text
// following them does. Input without a marker is returned unchanged.
std::string leafOnly(const std::string& certPem, bool& chained) {
    chained = false;
    const std::size_t marker = certPem.find(kEndMarker);
    if (marker == std::string::npos) return certPem;
    const std::size_t end = marker + std::char_traits<char>::length(kEndMarker);
    const std::size_t more = certPem.find_first_not_of("\r\n", end);
    chained = more != std::string::npos && more > end;
    return certPem.substr(0, end) + "\n";
}

}  // namespace certmanager

CertManager::CertManager(Services services) : services_(std::move(services)) {}

std::string CertManager::getClientCertPath() const { return zeph::paths::resolve(zeph::paths::kClientCertFile); }

std::string CertManager::getClientKeyPath() const { return zeph::paths::resolve(zeph::paths::kClientKeyFile); }

bool CertManager::getCertRemainingSeconds(const std::string& certificatePath, std::int64_t& remaining, std::string& err) {
    return remainingSecondsAt(certificatePath, nullptr, remaining, err);
}

// Returns the time to expiry seen from `now`, or from the system clock when `now` is null. The
// result is negative once the certificate has expired, and 0 accompanies a failure, so the
// returned flag must be checked before the number.
bool CertManager::remainingSecondsAt(const std::string& certificatePath, const std::int64_t* now,
                                     std::int64_t& remaining, std::string& err) {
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
    const std::unique_ptr<ASN1_TIME, void (*)(ASN1_TIME*)> from(
        now == nullptr ? nullptr : ASN1_TIME_set(nullptr, static_cast<time_t>(*now)), ASN1_TIME_free);
    int days = 0;
    int seconds = 0;
    // ASN1_TIME_diff takes a null start as the current time. A failed conversion of a given `now`
    // must therefore be caught first, or the system clock would silently take its place.
    if ((now != nullptr && !from) ||
        ASN1_TIME_diff(&days, &seconds, from.get(), X509_get0_notAfter(certificate.get())) != 1) {
        err = "cannot compute time to expiry for: " + certificatePath;
        return false;
    }
    // The difference comes as whole days plus the seconds left over, both with the same sign: 12
    // days and 3600 seconds make 1040400.
    remaining = static_cast<std::int64_t>(days) * 86400 + seconds;
    return true;
}

// Tests presence and expiry only; whether key and certificate belong together is left to
// hasUsableClientPair. Missing files are an ordinary state and are not logged, an unreadable
// certificate is.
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

bool CertManager::hasUsableClientPair() {
    // Recovery locks pairMutex_ itself, so it has to finish before the lock is taken here. Running
    // it first lets a save that stopped between the two renames count as a complete pair.
    recoverInterruptedCommit();
    // Held across both reads, so commitPair cannot replace the files between them and make a good
    // pair look mismatched.
    std::lock_guard lock(pairMutex_);
    if (!hasValidClientCert()) return false;
    std::string err;
    if (!certMatchesKey(readSmallFile(getClientCertPath()), readSmallFile(getClientKeyPath()), err)) {
        LOG_WARN(LOGGER, "[Tag: {}] Client certificate on disk does not fit its key: [{}]", kTag, err);
        return false;
    }
    return true;
}

// Finishes or drops a save that stopped midway, judging by the temporaries left over. Since
// commitPair holds the same mutex from start to end, a temporary seen here is not from a save
// still running in this process.
void CertManager::recoverInterruptedCommit() {
    std::lock_guard lock(pairMutex_);
    const std::string keyTemporary = temporaryOf(getClientKeyPath());
    const std::string certTemporary = temporaryOf(getClientCertPath());
    struct stat leftover {};
    // The key is renamed first, so a key temporary still present means the old key was not
    // replaced, and both temporaries are dropped. lstat looks at the name itself, so even a
    // dangling link is noticed.
    if (::lstat(keyTemporary.c_str(), &leftover) == 0) {
        ::unlink(keyTemporary.c_str());
        ::unlink(certTemporary.c_str());
        LOG_WARN(LOGGER, "[Tag: {}] Unfinished key/cert save found; the previous pair stands", kTag);
        return;
    }
    struct stat info {};
    // With the key temporary gone and the certificate's still there, the new key is already in
    // place. Moving the certificate in completes the pair; dropping it would leave the new key
    // beside the old certificate.
    if (::lstat(certTemporary.c_str(), &info) == 0) {
        std::string err;
        if (renameIn(getClientCertPath(), err)) {
            syncFolderOf(getClientCertPath());
            LOG_WARN(LOGGER, "[Tag: {}] Key/cert save stopped after the key; its certificate is now in place", kTag);
        } else {
            LOG_ERROR(LOGGER, "[Tag: {}] Cannot finish an interrupted key/cert save: [{}]", kTag, err);
        }
    }
}

// Replaces a single file. commitPair calls the same helpers itself because it needs both
// temporaries written before the first rename.
bool CertManager::writeFileAtomic(const std::string& path, const std::string& content, unsigned mode, std::string& err) {
    if (!writeTemporary(path, content, mode, err)) return false;
    if (!renameIn(path, err)) return false;
    syncFolderOf(path);
    return true;
}

bool CertManager::commitPair(const std::string& keyPem, const std::string& certPem, std::string& err) {
    std::lock_guard lock(pairMutex_);
    const std::string keyPath = getClientKeyPath();
    const std::string certPath = getClientCertPath();
    // Both contents are written and synced before either final file changes, so a full disk or a
    // refused write leaves the previous pair as it was. Only the key is restricted to its owner;
    // the certificate is public.
    if (!writeTemporary(keyPath, keyPem, 0600, err)) return false;
    if (!writeTemporary(certPath, certPem, 0644, err)) {
        ::unlink(temporaryOf(keyPath).c_str());
        return false;
    }
    if (!renameIn(keyPath, err)) {
        ::unlink(temporaryOf(certPath).c_str());
        return false;
    }
    // From here the new key is in place: the certificate must follow, now or at the next repair.
    if (::rename(temporaryOf(certPath).c_str(), certPath.c_str()) != 0) {
        err = "rename failed: " + temporaryOf(certPath) + " -> " + certPath;
        return false;
    }
    syncFolderOf(certPath);
    return true;
}

// Fills keyPem and csrPem together or leaves both empty, so the caller is not handed a key without
// its request. Nothing is written to disk here.
bool CertManager::generateKeyAndCsr(const std::string& org, const std::string& cn, std::string& keyPem,
                                    std::string& csrPem, std::string& err) {
    keyPem.clear();
    csrPem.clear();
    ERR_clear_error();
    auto fail = [&err](const char* words) {
        err = std::string(words) + opensslLastError();
        return false;
    };
    const KeyContext context(EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr));
    if (!context) return fail("EVP_PKEY_CTX_new_id failed: ");
    if (EVP_PKEY_keygen_init(context.get()) <= 0) return fail("EVP_PKEY_keygen_init failed: ");
    if (EVP_PKEY_CTX_set_ec_paramgen_curve_nid(context.get(), NID_X9_62_prime256v1) <= 0) {
        return fail("setting P-256 curve failed: ");
    }
    EVP_PKEY* rawKey = nullptr;
    if (EVP_PKEY_keygen(context.get(), &rawKey) <= 0) return fail("EC P-256 key generation failed: ");
    // Takes ownership of the raw pointer at once, so each later return frees the key.
    const ossl::Key key(rawKey);

    const ossl::Request request(X509_REQ_new());
    if (!request) return fail("X509_REQ_new failed: ");
    // The subject is part of the request and is freed with it; entries added through this pointer
    // change the request directly.
    X509_NAME* subject = X509_REQ_get_subject_name(request.get());
    auto add = [subject](const char* field, const std::string& value) {
        return X509_NAME_add_entry_by_txt(subject, field, MBSTRING_UTF8,
                                          reinterpret_cast<const unsigned char*>(value.data()),
                                          static_cast<int>(value.size()), -1, 0) == 1;
    };
    // An empty organization is left out, while the common name is required. Each entry is appended
    // as its own component, so O comes before CN.
    if (!org.empty() && !add("O", org)) return fail("setting subject O failed: ");
    if (!add("CN", cn)) return fail("setting subject CN failed: ");
    if (X509_REQ_set_pubkey(request.get(), key.get()) != 1) return fail("X509_REQ_set_pubkey failed: ");
    // The signature covers the subject and the public key, so both must be set before it. Success
    // is the signature's length, hence the test against zero.
    if (X509_REQ_sign(request.get(), key.get(), EVP_sha256()) <= 0) return fail("X509_REQ_sign failed: ");

    const ossl::Bio keyBuffer(BIO_new(BIO_s_mem()));
    if (!keyBuffer || PEM_write_bio_PrivateKey(keyBuffer.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
        !bioToString(keyBuffer.get(), keyPem)) {
        keyPem.clear();
        return fail("serializing private key to PEM failed: ");
    }
    const ossl::Bio requestBuffer(BIO_new(BIO_s_mem()));
    if (!requestBuffer || PEM_write_bio_X509_REQ(requestBuffer.get(), request.get()) != 1 ||
        !bioToString(requestBuffer.get(), csrPem)) {
        keyPem.clear();
        csrPem.clear();
        return fail("serializing CSR to PEM failed: ");
    }
    return true;
}

bool CertManager::certMatchesKey(const std::string& certPem, const std::string& keyPem, std::string& err) {
    ERR_clear_error();
    // These buffers read the strings in place without copying, so both must outlive the BIO
    // objects.
    const ossl::Bio certBuffer(BIO_new_mem_buf(certPem.data(), static_cast<int>(certPem.size())));
    const ossl::Bio keyBuffer(BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size())));
    if (!certBuffer || !keyBuffer) {
        err = "BIO_new_mem_buf failed";
        return false;
    }
    const ossl::Cert certificate(PEM_read_bio_X509(certBuffer.get(), nullptr, nullptr, nullptr));
    if (!certificate) {
        err = "cannot parse signed certificate PEM: " + opensslLastError();
        return false;
    }
    const ossl::Key key(PEM_read_bio_PrivateKey(keyBuffer.get(), nullptr, nullptr, nullptr));
    if (!key) {
        err = "cannot parse private key PEM: " + opensslLastError();
        return false;
    }
    // Compares the certificate's public key with that of the private key; it says nothing about
    // expiry or issuer.
    if (X509_check_private_key(certificate.get(), key.get()) != 1) {
        err = "X509_check_private_key mismatch: " + opensslLastError();
        return false;
    }
    return true;
}

// Meant to be called often: most of the work is skipped until the next check time. True means that
// no renewal failed in this call, not that a certificate is valid, as it is also returned while
// waiting to retry or while another thread renews.
bool CertManager::checkAndRenewIfDue(std::string& err) {
    err.clear();
    const std::int64_t now = services_.now();
    // Runs on each call, even before the next check is due, and ahead of the presence tests, so a
    // certificate moved into place here is already counted as present.
    recoverInterruptedCommit();
    const bool keyPresent = fileExists(getClientKeyPath());
    const bool certPresent = fileExists(getClientCertPath());
    if (now < nextCheckAt.load(std::memory_order_acquire)) {
        // After a failed attempt the retry time is respected even if files are missing. Only when
        // the last check found a good pair does a vanished file bring the renewal forward.
        if (!certHealthy.load(std::memory_order_acquire)) return true;
        if (keyPresent && certPresent) return true;
        LOG_WARN(LOGGER,
                 "[Tag: {}] Client cert/key disappeared from disk (key: [{}], cert: [{}]) \xE2\x80\x94 re-enrolling "
                 "immediately",
                 kTag, trueFalse(keyPresent), trueFalse(certPresent));
    }
    // A thread that finds a renewal under way returns at once instead of waiting through its
    // enrollment.
    std::unique_lock lock(renewMutex, std::try_to_lock);
    if (!lock.owns_lock()) return true;
    return renewLocked(now, keyPresent, certPresent, err);
}

// Expects renewMutex to be held by the caller. Each failure goes through retryLater, which sets
// the shorter wait and returns false; success sets the regular interval.
bool CertManager::renewLocked(std::int64_t now, bool keyPresent, bool certPresent, std::string& err) {
    auto retryLater = [this, now] {
        nextCheckAt.store(now + kRetryDelaySeconds, std::memory_order_release);
        return false;
    };
    std::int64_t remaining = 0;
    std::string readErr;
    const bool bothPresent = keyPresent && certPresent;
    // The expiry is read only when both files exist. A certificate with exactly the threshold left
    // is already renewed, since the comparison is strict.
    if (bothPresent && remainingSecondsAt(getClientCertPath(), &now, remaining, readErr) &&
        remaining > kRenewThresholdSeconds) {
        LOG_INFO(LOGGER, "[Tag: {}] Client certificate still valid for {} days \xE2\x80\x94 next check in 24h", kTag,
                 remaining / 86400);
        // Health is stored before the time, here and on the other paths. A thread that reads the
        // new time with acquire then also sees the health that goes with it, and does not pair a
        // fresh schedule with an old state.
        certHealthy.store(true, std::memory_order_release);
        nextCheckAt.store(now + kCheckIntervalSeconds, std::memory_order_release);
        return true;
    }
    // Cleared before any step that can fail, so that after a failure missing files wait for the
    // retry time instead of starting an enrollment on each call.
    certHealthy.store(false, std::memory_order_release);
    if (bothPresent && readErr.empty()) {
        // The division drops the fraction: 820800 seconds are 9.5 days and are logged as 9.
        LOG_INFO(LOGGER, "[Tag: {}] Client certificate expires in {} days (<= 10) \xE2\x80\x94 renewing now", kTag,
                 remaining / 86400);
    } else if (bothPresent) {
        LOG_WARN(LOGGER, "[Tag: {}] Client certificate unreadable ([{}]) \xE2\x80\x94 re-enrolling", kTag, readErr);
    } else {
        LOG_INFO(LOGGER,
                 "[Tag: {}] No client certificate on disk (key: [{}], cert: [{}]) \xE2\x80\x94 enrolling a fresh one",
                 kTag, trueFalse(keyPresent), trueFalse(certPresent));
    }

    std::string orgId;
    std::string agentUid;
    std::string idErr;
    if (!services_.identity(orgId, agentUid, idErr)) {
        err = "agent identity not ready (orgId/agentUid): " + idErr;
        LOG_ERROR(LOGGER, "[Tag: {}] Cert renewal skipped: {}", kTag, err);
        return retryLater();
    }
    const std::string cn = certmanager::buildCsrCommonName(orgId, agentUid);
    std::string keyPem;
    std::string csrPem;
    if (!generateKeyAndCsr(orgId, cn, keyPem, csrPem, err)) {
        LOG_ERROR(LOGGER, "[Tag: {}] Key/CSR generation failed: [{}]", kTag, err);
        return retryLater();
    }
    LOG_INFO(LOGGER, "[Tag: {}] Generated EC P-256 key + CSR (CN=[{}], O=[{}], agentUid=[{}])", kTag, cn, orgId,
             agentUid);
    varn::sentryInfo("[cert][backend] step 1/3: generated EC P-256 key + CSR (org=" + orgId + ", agentUid=" + agentUid +
                     ") \xE2\x80\x94 requesting enrollment");

    std::string certPem;
    // Only the signing request is handed over; the private key stays in memory. A failure up to
    // this point leaves the pair on disk untouched.
    if (!services_.enroll(csrPem, certPem, err)) {
        LOG_ERROR(LOGGER, "[Tag: {}] Certificate enrollment failed: [{}]", kTag, err);
        varn::sentryError("[cert][backend] step 2/3 FAILED: POST /zephapp/enroll-certificate failed: " + err +
                          " \xE2\x80\x94 retrying later; EDR mTLS will keep using the old/absent cert");
        return retryLater();
    }
    std::string matchErr;
    // The parser reads the first certificate in the text, the same one leafOnly keeps below, so
    // the check applies to what is saved. It must come before commitPair, which does not compare
    // the two.
    if (!certMatchesKey(certPem, keyPem, matchErr)) {
        err = "enrolled certificate does not match the generated key: " + matchErr;
        LOG_ERROR(LOGGER, "[Tag: {}] {}", kTag, err);
        return retryLater();
    }
    bool chained = false;
    const std::string leaf = certmanager::leafOnly(certPem, chained);
    if (chained) {
        LOG_INFO(LOGGER,
                 "[Tag: {}] Enrollment returned a chain; persisting leaf only (server fills the chain from its trust "
                 "store)",
                 kTag);
    }
    // If this fails after the key was renamed, the certificate waits in its temporary and the next
    // call to checkAndRenewIfDue tries to move it in, without waiting for the retry time.
    if (!commitPair(keyPem, leaf, err)) {
        LOG_ERROR(LOGGER, "[Tag: {}] Failed to persist key/cert: [{}]", kTag, err);
        return retryLater();
    }
    std::int64_t validSeconds = 0;
    std::string ignored;
    // Read back for the log texts only. A failure leaves 0 days and does not undo the save.
    remainingSecondsAt(getClientCertPath(), &now, validSeconds, ignored);
    LOG_INFO(LOGGER, "[Tag: {}] Client certificate enrolled and saved (cert: [{}], key: [{}], valid {} days)", kTag,
             getClientCertPath(), getClientKeyPath(), validSeconds / 86400);
    varn::sentryInfo("[cert][backend] step 3/3: client certificate enrolled and saved for org " + orgId + " (valid " +
                     std::to_string(validSeconds / 86400) + " days) \xE2\x80\x94 reloading EDR gRPC mTLS channel");
    std::string reloadErr;
    // A failed reload does not fail the renewal: the new pair is already on disk, and enrolling
    // again would not help the channel. It is logged, and the regular check interval applies.
    if (services_.reloadTls(reloadErr)) {
        LOG_INFO(LOGGER, "[Tag: {}] EDR gRPC channel reloaded with the new client certificate (mTLS)", kTag);
    } else {
        LOG_ERROR(LOGGER, "[Tag: {}] EDR TLS reload failed (new cert will apply on next service start): [{}]", kTag,
                  reloadErr);
    }
    certHealthy.store(true, std::memory_order_release);
    nextCheckAt.store(now + kCheckIntervalSeconds, std::memory_order_release);
    return true;
}
