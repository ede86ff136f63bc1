#pragma once
// Certificates read from a PEM bundle: the one reader of the daemon and the tray app. Every
// read leaves the thread's OpenSSL error queue empty, so a later TLS call on the same thread
// never reports an error that belongs to the read.

#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace varn {

using X509Handle = std::unique_ptr<X509, decltype(&X509_free)>;
using Certificates = std::vector<X509Handle>;

// The certificates of a PEM text, in order; empty when it holds none.
Certificates readCertificates(const std::string& pem);

}  // namespace varn
