#include "varn/ExtraRoots.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

namespace varn {
namespace {

using BioHandle = std::unique_ptr<BIO, decltype(&BIO_free)>;

CURLcode addExtraRoots(CURL*, void* sslContext, void* userdata) {
    const auto* roots = static_cast<const ExtraRoots*>(userdata);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    for (const auto& root : *roots) X509_STORE_add_cert(store, root.get());  // a duplicate is harmless
    ERR_clear_error();
    return CURLE_OK;
}

}  // namespace

ExtraRoots readCertificates(const std::string& pem) {
    ExtraRoots certificates;
    BioHandle bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    if (!bio) return certificates;
    while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        certificates.emplace_back(certificate, &X509_free);
    }
    ERR_clear_error();  // the read past the last certificate leaves an error behind
    return certificates;
}

void trustExtraRoots(CURL* handle, const ExtraRoots& roots) {
    if (roots.empty()) return;
    curl_easy_setopt(handle, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, addExtraRoots);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, &roots);
}

}  // namespace varn
