#pragma once
// Owning handles for the OpenSSL objects the test PKI and the backend stand-in pass around,
// and PEM conversions that throw with OpenSSL's own error text. Internal to the rig.

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <string_view>

namespace zeph::testing::ossl {

template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};

using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Request = std::unique_ptr<X509_REQ, Deleter<X509_REQ, X509_REQ_free>>;

// Throws std::runtime_error with `what` and the queued OpenSSL errors (the queue is cleared).
[[noreturn]] void fail(std::string_view what);

Cert certFromPem(std::string_view pem);
Key keyFromPem(std::string_view pem);
Request requestFromPem(std::string_view pem);

std::string toPem(const X509* cert);
std::string toPem(const EVP_PKEY* key);  // unencrypted PKCS#8
std::string toPem(const X509_REQ* request);

}  // namespace zeph::testing::ossl
