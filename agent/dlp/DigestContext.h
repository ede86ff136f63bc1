#pragma once
// An OpenSSL digest context owned for one computation, and the hex form of a digest.

#include <openssl/evp.h>

#include <memory>
#include <string>

namespace qorv {

struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextFree>;

// A context initialised for `algorithm`; null when either step failed.
inline DigestContext startDigest(const EVP_MD* algorithm) {
    DigestContext context(EVP_MD_CTX_new());
    if (context && EVP_DigestInit_ex(context.get(), algorithm, nullptr) != 1) context.reset();
    return context;
}

// Lower-case hexadecimal, two characters per byte.
inline std::string toHex(const unsigned char* bytes, unsigned length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex(static_cast<std::size_t>(length) * 2, '0');
    for (unsigned i = 0; i < length; ++i) {
        hex[2 * i] = kDigits[bytes[i] >> 4];
        hex[2 * i + 1] = kDigits[bytes[i] & 0x0f];
    }
    return hex;
}

// Finishes the digest as hex; empty when finishing failed.
inline std::string finishDigest(EVP_MD_CTX* context) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (EVP_DigestFinal_ex(context, digest, &length) != 1) return {};
    return toHex(digest, length);
}

}  // namespace qorv
