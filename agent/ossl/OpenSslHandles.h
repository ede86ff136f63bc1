#pragma once
// Owning handles for OpenSSL objects, and PEM conversions that throw with OpenSSL's own error
// text. Shared by the daemon (directive signatures) and the test rig (its PKI and stand-ins).

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <string_view>

namespace ossl {

template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};

using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Request = std::unique_ptr<X509_REQ, Deleter<X509_REQ, X509_REQ_free>>;
using MdContext = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;

// Throws std::runtime_error with `what` and the queued OpenSSL errors (the queue is cleared).
[[noreturn]] void fail(std::string_view what);

Cert certFromPem(std::string_view pem);
Key keyFromPem(std::string_view pem);
Request requestFromPem(std::string_view pem);
// A public key (SubjectPublicKeyInfo PEM); null when the text holds none (no exception).
Key publicKeyFromPem(std::string_view pem) noexcept;

std::string toPem(const X509* cert);
std::string toPem(const EVP_PKEY* key);  // unencrypted PKCS#8
std::string toPem(const X509_REQ* request);
std::string publicKeyPem(const EVP_PKEY* key);

}  // namespace ossl
