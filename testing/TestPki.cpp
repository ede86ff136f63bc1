#include "TestPki.h"

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "ossl/OpenSslHandles.h"
#include "platform/io/WriteAll.h"

namespace zeph::testing {

namespace {

using namespace std::chrono;

ossl::Key newKey() {
    ossl::Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!key) ossl::fail("EC P-256 key generation");
    return key;
}

void setName(X509_NAME* name, const std::string& commonName) {
    const auto add = [name](const char* field, const std::string& value) {
        if (X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0) != 1) {
            ossl::fail("X509_NAME_add_entry_by_txt");
        }
    };
    add("O", "Zeph Test");
    add("CN", commonName);
}

void setRandomSerial(X509* cert) {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) ossl::fail("RAND_bytes");
    bytes[0] &= 0x7f;  // positive
    std::unique_ptr<BIGNUM, ossl::Deleter<BIGNUM, BN_free>> number(BN_bin2bn(bytes, sizeof bytes, nullptr));
    if (!number || !BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(cert))) ossl::fail("serial number");
}

void setValidity(X509* cert, const Validity& validity) {
    const auto seconds = [](system_clock::time_point t) { return system_clock::to_time_t(t); };
    if (!ASN1_TIME_set(X509_getm_notBefore(cert), seconds(validity.notBefore)) ||
        !ASN1_TIME_set(X509_getm_notAfter(cert), seconds(validity.notAfter))) {
        ossl::fail("ASN1_TIME_set");
    }
}

// Adds one extension in openssl.cnf syntax; `issuer` is the signing certificate (itself for a root).
void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, ossl::Deleter<X509_EXTENSION, X509_EXTENSION_free>> extension(
        X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
    if (!extension || X509_add_ext(cert, extension.get(), -1) != 1) {
        ossl::fail("extension " + std::string(OBJ_nid2sn(nid)) + "=" + value);
    }
}

std::string subjectAltNames(const LeafSpec& leaf) {
    std::string names;
    for (const auto& dns : leaf.dnsNames) names += (names.empty() ? "" : ",") + ("DNS:" + dns);
    for (const auto& ip : leaf.ipAddresses) names += (names.empty() ? "" : ",") + ("IP:" + ip);
    return names;
}

// Sets every field of a certificate but the subject and key, then signs it.
void finishLeaf(X509* cert, X509* issuer, EVP_PKEY* issuerKey, CertUsage usage, const Validity& validity,
                const std::string& altNames) {
    if (X509_set_version(cert, X509_VERSION_3) != 1) ossl::fail("X509_set_version");
    setRandomSerial(cert);
    if (X509_set_issuer_name(cert, X509_get_subject_name(issuer)) != 1) ossl::fail("X509_set_issuer_name");
    setValidity(cert, validity);
    addExtension(cert, issuer, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert, issuer, NID_key_usage, "critical,digitalSignature,keyAgreement");
    addExtension(cert, issuer, NID_ext_key_usage, usage == CertUsage::Server ? "serverAuth" : "clientAuth");
    addExtension(cert, issuer, NID_subject_key_identifier, "hash");
    addExtension(cert, issuer, NID_authority_key_identifier, "keyid:always");
    if (!altNames.empty()) addExtension(cert, issuer, NID_subject_alt_name, altNames);
    if (X509_sign(cert, issuerKey, EVP_sha256()) <= 0) ossl::fail("X509_sign");
}

ossl::Cert newCert() {
    ossl::Cert cert(X509_new());
    if (!cert) ossl::fail("X509_new");
    return cert;
}

constexpr auto kYear = hours(24 * 365);

}  // namespace

Validity Validity::fromNow(std::chrono::seconds length) {
    const auto now = system_clock::now();
    return {now - hours(1), now + length};
}

Validity Validity::expired() {
    const auto now = system_clock::now();
    return {now - hours(24 * 31), now - hours(24)};
}

Validity Validity::notYetValid() {
    const auto now = system_clock::now();
    return {now + hours(24), now + kYear};
}

TestCa::TestCa(std::string commonName, Validity validity) : commonName_(std::move(commonName)) {
    ossl::Key key = newKey();
    ossl::Cert cert = newCert();
    if (X509_set_version(cert.get(), X509_VERSION_3) != 1) ossl::fail("X509_set_version");
    setRandomSerial(cert.get());
    setName(X509_get_subject_name(cert.get()), commonName_);
    if (X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get())) != 1) ossl::fail("issuer name");
    setValidity(cert.get(), validity);
    if (X509_set_pubkey(cert.get(), key.get()) != 1) ossl::fail("X509_set_pubkey");
    addExtension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign,digitalSignature");
    addExtension(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
    addExtension(cert.get(), cert.get(), NID_authority_key_identifier, "keyid:always");
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) ossl::fail("X509_sign");
    self_ = {ossl::toPem(cert.get()), ossl::toPem(key.get())};
}

CertKey TestCa::issue(const LeafSpec& leaf) const {
    ossl::Cert issuer = ossl::certFromPem(self_.certPem);
    ossl::Key issuerKey = ossl::keyFromPem(self_.keyPem);
    ossl::Key key = newKey();
    ossl::Cert cert = newCert();
    setName(X509_get_subject_name(cert.get()), leaf.commonName);
    if (X509_set_pubkey(cert.get(), key.get()) != 1) ossl::fail("X509_set_pubkey");
    finishLeaf(cert.get(), issuer.get(), issuerKey.get(), leaf.usage, leaf.validity, subjectAltNames(leaf));
    return {ossl::toPem(cert.get()), ossl::toPem(key.get())};
}

std::string TestCa::signRequest(std::string_view csrPem, CertUsage usage, Validity validity) const {
    ossl::Request request = ossl::requestFromPem(csrPem);
    EVP_PKEY* requestKey = X509_REQ_get0_pubkey(request.get());
    if (requestKey == nullptr || X509_REQ_verify(request.get(), requestKey) != 1) {
        ossl::fail("certificate request signature does not verify");
    }
    ossl::Cert issuer = ossl::certFromPem(self_.certPem);
    ossl::Key issuerKey = ossl::keyFromPem(self_.keyPem);
    ossl::Cert cert = newCert();
    if (X509_set_subject_name(cert.get(), X509_REQ_get_subject_name(request.get())) != 1 ||
        X509_set_pubkey(cert.get(), requestKey) != 1) {
        ossl::fail("copying the request's subject and key");
    }
    finishLeaf(cert.get(), issuer.get(), issuerKey.get(), usage, validity, {});
    return ossl::toPem(cert.get());
}

LeafSpec backendServerSpec(Validity validity) {
    return {std::string(kBackendHost), {std::string(kBackendHost), "localhost"}, {"127.0.0.1"},
            CertUsage::Server, validity};
}

TestPki::TestPki()
    : serverRoot_("Zeph Test Server Root", Validity::fromNow(10 * kYear)),
      clientCa_("Zeph Test Client CA", Validity::fromNow(10 * kYear)),
      foreignCa_("Foreign Test Root", Validity::fromNow(10 * kYear)),
      serverCert_(serverRoot_.issue(backendServerSpec(Validity::fromNow(kYear)))),
      foreignServerCert_(foreignCa_.issue(backendServerSpec(Validity::fromNow(kYear)))),
      expiredServerCert_(serverRoot_.issue(backendServerSpec(Validity::expired()))) {}

const TestPki& TestPki::shared() {
    static const TestPki pki;
    return pki;
}

CertKey TestPki::issueServerCert(Validity validity) const { return serverRoot_.issue(backendServerSpec(validity)); }

CertKey TestPki::issueClientCert(std::string commonName, Validity validity) const {
    return clientCa_.issue({std::move(commonName), {}, {}, CertUsage::Client, validity});
}

std::string TestPki::signClientRequest(std::string_view csrPem, Validity validity) const {
    return clientCa_.signRequest(csrPem, CertUsage::Client, validity);
}

void TestPki::writeTo(const std::filesystem::path& dir) const {
    std::filesystem::create_directories(dir);
    const auto publicMode = std::filesystem::perms(0644);
    writeTextFile(dir / PkiFiles::kRootBundle, serverRoot_.certPem(), publicMode);
    writeTextFile(dir / PkiFiles::kClientCaCert, clientCa_.certPem(), publicMode);
    writeTextFile(dir / PkiFiles::kClientCaKey, clientCa_.keyPem(), std::filesystem::perms(0600));
    writeTextFile(dir / PkiFiles::kForeignCaCert, foreignCa_.certPem(), publicMode);
    writeCertKey(dir, "server", serverCert_);
    writeCertKey(dir, "foreign-server", foreignServerCert_);
    writeCertKey(dir, "expired-server", expiredServerCert_);
}

CsrAndKey makeCertificateRequest(const std::string& commonName) {
    ossl::Key key = newKey();
    ossl::Request request(X509_REQ_new());
    if (!request || X509_REQ_set_version(request.get(), X509_REQ_VERSION_1) != 1) ossl::fail("X509_REQ_new");
    setName(X509_REQ_get_subject_name(request.get()), commonName);
    if (X509_REQ_set_pubkey(request.get(), key.get()) != 1 ||
        X509_REQ_sign(request.get(), key.get(), EVP_sha256()) <= 0) {
        ossl::fail("signing the certificate request");
    }
    return {ossl::toPem(request.get()), ossl::toPem(key.get())};
}

std::pair<std::string, std::string> writeCertKey(const std::filesystem::path& dir, std::string_view baseName,
                                                 const CertKey& pair) {
    std::filesystem::create_directories(dir);
    const auto certPath = dir / (std::string(baseName) + ".pem");
    const auto keyPath = dir / (std::string(baseName) + ".key");
    writeTextFile(certPath, pair.certPem, std::filesystem::perms(0644));
    writeTextFile(keyPath, pair.keyPem, std::filesystem::perms(0600));
    return {certPath.string(), keyPath.string()};
}

void writeTextFile(const std::filesystem::path& place, std::string_view text, std::filesystem::perms mode) {
    // Created with its final mode so a key is never readable by others, not even briefly.
    std::filesystem::remove(place);
    const int fd = ::open(place.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) throw std::runtime_error("cannot create " + place.string() + ": " + std::strerror(errno));
    if (!platform::writeAll(fd, text)) {
        const int error = errno;
        ::close(fd);
        throw std::runtime_error("cannot write " + place.string() + ": " + std::strerror(error));
    }
    ::fchmod(fd, static_cast<mode_t>(mode));  // the umask may have narrowed it
    ::close(fd);
}

}  // namespace zeph::testing
