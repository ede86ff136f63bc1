/*
 * Feeds a file through an OpenSSL SHA-256 context in pieces of 65536 bytes, so memory use does not
 * grow with the file.
 */
#include "dlp/Sha256OfFile.h"

#include <vector>

#include "dlp/DigestContext.h"
#include "dlp/RegularFileStream.h"

std::string sha256OfFile(const std::string& path) {
    qorv::RegularFileStream file(path);
    if (!file.isOpen()) return {};
    const qorv::DigestContext context = qorv::startDigest(EVP_sha256());
    if (!context) return {};
    std::vector<unsigned char> buffer(65536);
    for (;;) {
        const long got = file.read(buffer.data(), buffer.size());
        // The hash of a part would look like a whole file's.
        if (got < 0) return {};
        if (got == 0) break;
        if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(got)) != 1) return {};
    }
    return qorv::finishDigest(context.get());
}
