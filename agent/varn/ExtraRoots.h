#pragma once
// Root certificates trusted beside the system's by a libcurl handle: read from PEM once, then
// added to the store of every TLS context the handle makes.

#include <curl/curl.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace varn {

using X509Handle = std::unique_ptr<X509, decltype(&X509_free)>;
using ExtraRoots = std::vector<X509Handle>;

// The certificates of a PEM text; empty when it holds none.
ExtraRoots readCertificates(const std::string& pem);

// Makes `handle` trust `roots` (which must outlive it) beside the system's roots. A cached
// store would be shared with other handles, so the handle gets its own.
void trustExtraRoots(CURL* handle, const ExtraRoots& roots);

}  // namespace varn
