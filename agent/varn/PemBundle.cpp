#include "varn/PemBundle.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

namespace varn {

Certificates readCertificates(const std::string& pem) {
    Certificates certificates;
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    if (bio) {
        while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
            certificates.emplace_back(certificate, &X509_free);
        }
    }
    ERR_clear_error();  // the read past the last certificate leaves "no start line" behind
    return certificates;
}

}  // namespace varn
