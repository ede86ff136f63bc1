#pragma once
// MD5 digests of files and texts, as 32 lower-case hexadecimal digits. The class carries no
// data: every operation is static, so callers may use a local instance or the class name alike.

#include <cstdint>
#include <string>

namespace crypto {

// The outcome record the digest operations take; they leave it as the caller built it.
struct errorinfo_t {
    std::uint32_t code;
    std::string message;

    errorinfo_t(unsigned code, const std::string& message) : code(code), message(message) {}
};

}  // namespace crypto

class CrptoCpp {
public:
    // The file's digest, hashed whole while streaming; empty when the file cannot be opened for
    // reading. A read failure while hashing (a folder, say) is thrown to the caller.
    static std::string getMd5(std::string path, crypto::errorinfo_t& error);

    // The digest of the text's bytes (the empty text included).
    static std::string getContentMd5(const std::string& content);
};
