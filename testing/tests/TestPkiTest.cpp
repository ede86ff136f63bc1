// The test PKI checked with OpenSSL's own verifier, independent of any HTTP client.

#include "TestPki.h"

#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <filesystem>

#include "FileText.h"
#include "ossl/OpenSslHandles.h"
#include "TempRoot.h"

namespace zeph::testing {
namespace {

using namespace std::chrono;

// X509_V_OK or the verifier's error for `leafPem` against the one trusted root `rootPem`.
int verifyAgainst(const std::string& leafPem, const std::string& rootPem, int purpose) {
    auto leaf = ossl::certFromPem(leafPem);
    auto root = ossl::certFromPem(rootPem);
    std::unique_ptr<X509_STORE, ossl::Deleter<X509_STORE, X509_STORE_free>> store(X509_STORE_new());
    // The store takes its own reference, so `root` still frees its handle as usual.
    X509_STORE_add_cert(store.get(), root.get());
    std::unique_ptr<X509_STORE_CTX, ossl::Deleter<X509_STORE_CTX, X509_STORE_CTX_free>> ctx(X509_STORE_CTX_new());
    // No intermediate certificates are passed, so the leaf has to be issued directly by the root
    // to verify.
    X509_STORE_CTX_init(ctx.get(), store.get(), leaf.get(), nullptr);
    // Has to follow the init call, which sets the context up afresh.
    X509_STORE_CTX_set_purpose(ctx.get(), purpose);
    // The verifier returns 0 or a negative number on failure, hence the test for exactly 1.
    return X509_verify_cert(ctx.get()) == 1 ? X509_V_OK : X509_STORE_CTX_get_error(ctx.get());
}

time_t notAfterOf(const std::string& certPem) {
    auto cert = ossl::certFromPem(certPem);
    struct tm parts {};
    EXPECT_EQ(ASN1_TIME_to_tm(X509_get0_notAfter(cert.get()), &parts), 1);
    // The parsed time is in UTC, and `timegm` reads it as such; `mktime` would shift it by the
    // machine's time zone.
    return timegm(&parts);
}

TEST(TestPki, CertificatesChainToTheirOwnRootOnly) {
    const TestPki& pki = TestPki::shared();
    // Each failing row pairs a leaf and a root so that one thing is wrong: issuer, dates or
    // purpose. The client certificate used as a server, for example, is checked against its own
    // CA, so only the purpose can fail. Expecting the exact error keeps a row from passing for
    // another reason.
    const struct {
        const char* name;
        std::string leaf;
        std::string root;
        int purpose;
        int expected;
    } cases[] = {
        {"server cert / server root", pki.serverCert().certPem, pki.serverRoot().certPem(), X509_PURPOSE_SSL_SERVER,
         X509_V_OK},
        {"server cert / foreign root", pki.serverCert().certPem, pki.foreignCa().certPem(), X509_PURPOSE_SSL_SERVER,
         X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
        {"foreign server cert / server root", pki.foreignServerCert().certPem, pki.serverRoot().certPem(),
         X509_PURPOSE_SSL_SERVER, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
        {"expired server cert / server root", pki.expiredServerCert().certPem, pki.serverRoot().certPem(),
         X509_PURPOSE_SSL_SERVER, X509_V_ERR_CERT_HAS_EXPIRED},
        {"not yet valid", pki.issueServerCert(Validity::notYetValid()).certPem, pki.serverRoot().certPem(),
         X509_PURPOSE_SSL_SERVER, X509_V_ERR_CERT_NOT_YET_VALID},
        {"client cert / client CA", pki.issueClientCert("device-1").certPem, pki.clientCa().certPem(),
         X509_PURPOSE_SSL_CLIENT, X509_V_OK},
        {"client cert used as server", pki.issueClientCert("device-1").certPem, pki.clientCa().certPem(),
         X509_PURPOSE_SSL_SERVER, X509_V_ERR_INVALID_PURPOSE},
        {"server cert / client CA", pki.serverCert().certPem, pki.clientCa().certPem(), X509_PURPOSE_SSL_SERVER,
         X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(verifyAgainst(c.leaf, c.root, c.purpose), c.expected) << c.name;
    }
}

TEST(TestPki, ServerCertificateNamesTheBackendOnly) {
    auto cert = ossl::certFromPem(TestPki::shared().serverCert().certPem);
    // These checks return 1 for a match, 0 for none and a negative number on error, so comparing
    // with 0 below does not take an error for a mismatch.
    EXPECT_EQ(X509_check_host(cert.get(), "backend.test", 0, 0, nullptr), 1);
    EXPECT_EQ(X509_check_host(cert.get(), "localhost", 0, 0, nullptr), 1);
    EXPECT_EQ(X509_check_ip_asc(cert.get(), "127.0.0.1", 0), 1);
    EXPECT_EQ(X509_check_host(cert.get(), "other.test", 0, 0, nullptr), 0);
    // An address has to match exactly; being in the same loopback range is not enough.
    EXPECT_EQ(X509_check_ip_asc(cert.get(), "127.0.0.2", 0), 0);
}

TEST(TestPki, ChosenValidityIsKept) {
    // Certificate times have whole seconds and the clock moves on during the issue. Readings taken
    // before and after bracket the result, where a comparison with one reading could fail at a
    // change of second.
    const auto before = system_clock::to_time_t(system_clock::now() + hours(24 * 5));
    const auto cert = TestPki::shared().issueServerCert(Validity::fromNow(hours(24 * 5)));
    const auto after = system_clock::to_time_t(system_clock::now() + hours(24 * 5));
    EXPECT_GE(notAfterOf(cert.certPem), before);
    EXPECT_LE(notAfterOf(cert.certPem), after);
}

TEST(TestPki, SignsAnEnrolmentRequestForItsKey) {
    const TestPki& pki = TestPki::shared();
    const CsrAndKey request = makeCertificateRequest("host-42");
    const std::string certPem = pki.signClientRequest(request.csrPem, Validity::fromNow(hours(24)));

    EXPECT_EQ(verifyAgainst(certPem, pki.clientCa().certPem(), X509_PURPOSE_SSL_CLIENT), X509_V_OK);
    auto cert = ossl::certFromPem(certPem);
    auto key = ossl::keyFromPem(request.keyPem);
    // Returns 1 only if the certificate carries the public half of this key, so the CA signed the
    // requester's key and not one of its own.
    EXPECT_EQ(X509_check_private_key(cert.get(), key.get()), 1);
    char commonName[64] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(cert.get()), NID_commonName, commonName, sizeof commonName);
    EXPECT_STREQ(commonName, "host-42");
}

TEST(TestPki, RefusesABrokenRequest) {
    const TestPki& pki = TestPki::shared();
    EXPECT_THROW(pki.signClientRequest("not a request"), std::runtime_error);

    // A well-formed request whose subject was changed after signing.
    auto request = ossl::requestFromPem(makeCertificateRequest("host-42").csrPem);
    // With a null pointer OpenSSL allocates the output itself, so it is copied and then released
    // with `OPENSSL_free`.
    unsigned char* der = nullptr;
    const int length = i2d_X509_REQ(request.get(), &der);
    ASSERT_GT(length, 0);
    std::string bytes(reinterpret_cast<char*>(der), static_cast<size_t>(length));
    OPENSSL_free(der);
    const auto name = bytes.find("host-42");
    ASSERT_NE(name, std::string::npos);
    // Index 6 is the final digit, so "host-42" becomes "host-43". The length stays the same, which
    // keeps the encoding around it readable, but the signature no longer fits the content.
    bytes[name + 6] = '3';
    // Parsing moves this pointer forward, so it is a variable of its own.
    const auto* cursor = reinterpret_cast<const unsigned char*>(bytes.data());
    ossl::Request changed(d2i_X509_REQ(nullptr, &cursor, length));
    // The altered request still parses, so the throw below comes from a later check than the one
    // for plain text above.
    ASSERT_TRUE(changed);
    const std::string tampered = ossl::toPem(changed.get());
    EXPECT_THROW(pki.signClientRequest(tampered), std::runtime_error);
}

TEST(TestPki, WritesFilesWithPrivateKeysClosed) {
    TempRoot root;
    const std::filesystem::path dir = std::filesystem::path(root.path()) / "pki";
    TestPki::shared().writeTo(dir);

    EXPECT_EQ(readWholeFile(dir / PkiFiles::kRootBundle), TestPki::shared().serverRoot().certPem());
    EXPECT_EQ(readWholeFile(dir / PkiFiles::kServerCert), TestPki::shared().serverCert().certPem);
    for (const char* name : {PkiFiles::kServerKey, PkiFiles::kClientCaKey, PkiFiles::kForeignServerKey,
                             PkiFiles::kExpiredServerKey}) {
        struct stat info {};
        ASSERT_EQ(::stat((dir / name).c_str(), &info), 0) << name;
        // The mask drops the file type bits. What is left has to be read and write for the owner
        // and nothing for anyone else.
        EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
    }
    for (const char* name : {PkiFiles::kClientCaCert, PkiFiles::kForeignCaCert, PkiFiles::kForeignServerCert,
                             PkiFiles::kExpiredServerCert}) {
        EXPECT_NE(readWholeFile(dir / name).find("-----BEGIN CERTIFICATE-----"), std::string::npos) << name;
    }
    // Writing again replaces the files.
    EXPECT_NO_THROW(TestPki::shared().writeTo(dir));
}

}  // namespace
}  // namespace zeph::testing
