#pragma once
// A throw-away PKI for tests, generated in memory with OpenSSL (EC P-256, SHA-256): the server
// root that clients trust, the backend's server certificate, a CA that issues client
// certificates (enrolment, mutual TLS) and a foreign CA that nothing trusts. Everything is PEM
// text; writeTo() puts it into files for clients that take paths.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zeph::testing {

// The name clients use for the backend; the server certificate carries it.
inline constexpr std::string_view kBackendHost = "backend.test";

struct CertKey {
    std::string certPem;
    std::string keyPem;  // unencrypted PKCS#8
};

struct Validity {
    std::chrono::system_clock::time_point notBefore;
    std::chrono::system_clock::time_point notAfter;

    // From an hour ago (clock skew) until `length` from now.
    static Validity fromNow(std::chrono::seconds length);
    // Valid for 30 days, ended a day ago.
    static Validity expired();
    // Starts a day from now.
    static Validity notYetValid();
};

enum class CertUsage { Server, Client };

struct LeafSpec {
    std::string commonName;
    std::vector<std::string> dnsNames;
    std::vector<std::string> ipAddresses;
    CertUsage usage = CertUsage::Server;
    Validity validity = Validity::fromNow(std::chrono::hours(24 * 365));
};

// A self-signed certificate authority that issues end-entity certificates.
class TestCa {
public:
    TestCa(std::string commonName, Validity validity);

    const std::string& commonName() const { return commonName_; }
    const std::string& certPem() const { return self_.certPem; }
    const std::string& keyPem() const { return self_.keyPem; }

    // A fresh key and a certificate for it.
    CertKey issue(const LeafSpec& leaf) const;

    // Signs the public key and subject of a PEM request after checking its self-signature;
    // requested extensions are ignored, the usage profile is ours. Throws on a bad request.
    std::string signRequest(std::string_view csrPem, CertUsage usage, Validity validity) const;

private:
    std::string commonName_;
    CertKey self_;
};

class TestPki {
public:
    TestPki();  // generates everything, a few milliseconds

    // One instance per test program, made on first use.
    static const TestPki& shared();

    const TestCa& serverRoot() const { return serverRoot_; }
    const TestCa& clientCa() const { return clientCa_; }
    const TestCa& foreignCa() const { return foreignCa_; }

    // For backend.test, localhost and 127.0.0.1: by the server root, valid for a year; the
    // same names by the foreign CA; by the server root but expired.
    const CertKey& serverCert() const { return serverCert_; }
    const CertKey& foreignServerCert() const { return foreignServerCert_; }
    const CertKey& expiredServerCert() const { return expiredServerCert_; }

    // Another server certificate for the backend names, by the server root.
    CertKey issueServerCert(Validity validity) const;
    // A client certificate by the client CA.
    CertKey issueClientCert(std::string commonName,
                            Validity validity = Validity::fromNow(std::chrono::hours(24 * 365))) const;
    // What the backend does with an enrolment request: the client CA signs it.
    std::string signClientRequest(std::string_view csrPem,
                                  Validity validity = Validity::fromNow(std::chrono::hours(24 * 365))) const;

    // Writes the files named in PkiFiles into `dir` (created when missing); keys are 0600.
    void writeTo(const std::filesystem::path& dir) const;

private:
    TestCa serverRoot_;
    TestCa clientCa_;
    TestCa foreignCa_;
    CertKey serverCert_;
    CertKey foreignServerCert_;
    CertKey expiredServerCert_;
};

// File names writeTo() uses.
struct PkiFiles {
    static constexpr const char* kRootBundle = "server-root-ca.pem";  // what clients trust
    static constexpr const char* kServerCert = "server.pem";
    static constexpr const char* kServerKey = "server.key";
    static constexpr const char* kClientCaCert = "client-ca.pem";
    static constexpr const char* kClientCaKey = "client-ca.key";
    static constexpr const char* kForeignCaCert = "foreign-ca.pem";
    static constexpr const char* kForeignServerCert = "foreign-server.pem";
    static constexpr const char* kForeignServerKey = "foreign-server.key";
    static constexpr const char* kExpiredServerCert = "expired-server.pem";
    static constexpr const char* kExpiredServerKey = "expired-server.key";
};

// The backend names a server certificate of this rig carries.
LeafSpec backendServerSpec(Validity validity);

struct CsrAndKey {
    std::string csrPem;
    std::string keyPem;
};
// A fresh P-256 key and a request for it with this common name, as an enrolling client makes.
CsrAndKey makeCertificateRequest(const std::string& commonName);

// Writes `<dir>/<baseName>.pem` and `<dir>/<baseName>.key` (0600); returns the two paths.
std::pair<std::string, std::string> writeCertKey(const std::filesystem::path& dir, std::string_view baseName,
                                                 const CertKey& pair);

// Writes text to a file with the given mode, replacing it.
void writeTextFile(const std::filesystem::path& place, std::string_view text, std::filesystem::perms mode);

}  // namespace zeph::testing
