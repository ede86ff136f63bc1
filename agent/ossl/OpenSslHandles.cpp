/*
 * Converts PEM text into owning OpenSSL handles and back into strings. The readers parse from a
 * memory BIO laid over the caller's text, and the writers hand their PEM call to one helper that
 * collects the output of a growing memory BIO. Errors leave through `fail`, except in the public
 * key reader, which answers null.
 */
#include "ossl/OpenSslHandles.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <stdexcept>

namespace ossl {

namespace {

Bio readBio(std::string_view pem) {
    // The BIO reads the caller's bytes in place without copying them, so the text must outlive it.
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) fail("BIO_new_mem_buf");
    return bio;
}

template <class Write>
std::string writePem(Write write, std::string_view what) {
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || write(bio.get()) != 1) fail(what);
    char* data = nullptr;
    // `data` points into the BIO's own buffer, so the text is copied out before `bio` is freed on
    // return.
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(length));
}

}  // namespace

void fail(std::string_view what) {
    std::string text(what);
    // ERR_get_error removes the oldest entry and gives 0 once the queue is empty, so the text
    // reads "what: first error: second error".
    while (const unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        text += ": ";
        text += buffer;
    }
    throw std::runtime_error(text);
}

Cert certFromPem(std::string_view pem) {
    Bio bio = readBio(pem);
    Cert cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!cert) fail("cannot read certificate PEM");
    return cert;
}

Key keyFromPem(std::string_view pem) {
    Bio bio = readBio(pem);
    Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!key) fail("cannot read private key PEM");
    return key;
}

Request requestFromPem(std::string_view pem) {
    Bio bio = readBio(pem);
    Request request(PEM_read_bio_X509_REQ(bio.get(), nullptr, nullptr, nullptr));
    if (!request) fail("cannot read certificate request PEM");
    return request;
}

Key publicKeyFromPem(std::string_view pem) noexcept {
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return nullptr;
    Key key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    // A failed parse leaves entries in the thread's queue; left there, a later `fail` would add
    // them to an unrelated message.
    ERR_clear_error();
    return key;
}

std::string publicKeyPem(const EVP_PKEY* key) {
    return writePem([key](BIO* bio) { return PEM_write_bio_PUBKEY(bio, key); }, "PEM_write_bio_PUBKEY");
}

std::string toPem(const X509* cert) {
    return writePem([cert](BIO* bio) { return PEM_write_bio_X509(bio, cert); }, "PEM_write_bio_X509");
}

std::string toPem(const EVP_PKEY* key) {
    return writePem(
        [key](BIO* bio) {
            return PEM_write_bio_PKCS8PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
        },
        "PEM_write_bio_PKCS8PrivateKey");
}

std::string toPem(const X509_REQ* request) {
    return writePem([request](BIO* bio) { return PEM_write_bio_X509_REQ(bio, request); },
                    "PEM_write_bio_X509_REQ");
}

}  // namespace ossl
