/*
 * Adds extra root certificates to a curl handle through the callback libcurl runs for a new TLS
 * context, before the handshake.
 */
#include "varn/ExtraRoots.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace varn {
namespace {

CURLcode addExtraRoots(CURL*, void* sslContext, void* userdata) {
    const auto* roots = static_cast<const ExtraRoots*>(userdata);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    for (const auto& root : *roots) X509_STORE_add_cert(store, root.get());  // a duplicate is harmless
    // Adding can leave entries in this thread's OpenSSL error queue, which later TLS calls could
    // mistake for their own.
    ERR_clear_error();
    return CURLE_OK;
}

}  // namespace

void trustExtraRoots(CURL* handle, const ExtraRoots& roots) {
    if (roots.empty()) return;
    curl_easy_setopt(handle, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, addExtraRoots);
    // Only the address is stored, and the callback reads it at connection time.
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, &roots);
}

}  // namespace varn
