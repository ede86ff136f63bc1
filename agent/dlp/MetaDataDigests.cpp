#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "dlp/DigestContext.h"
#include "dlp/MetaDataExtractor.h"
#include "dlp/RegularFileStream.h"

namespace qorv {
namespace {

constexpr std::size_t kSingleDigestChunk = 8192;
constexpr std::size_t kTripleDigestChunk = 262144;

template <class Digest>
std::string orEmpty(Digest digest) {
    try {
        return digest();
    } catch (...) {
        return {};
    }
}

}  // namespace

std::string MetaDataExtractor::calculate_hash_from_file(const std::string& path, const EVP_MD* algorithm) {
    RegularFileStream file(path);
    if (!file.isOpen()) throw std::runtime_error("Unable to open file: " + path);
    DigestContext context(EVP_MD_CTX_new());
    if (!context) throw std::runtime_error("EVP_MD_CTX_new failed");
    if (EVP_DigestInit_ex(context.get(), algorithm, nullptr) != 1) throw std::runtime_error("EVP_DigestInit_ex failed");
    unsigned char buffer[kSingleDigestChunk];
    for (;;) {
        const long got = file.read(buffer, sizeof buffer);
        if (got < 0) throw std::runtime_error("Unable to read file: " + path);
        if (got == 0) break;
        if (EVP_DigestUpdate(context.get(), buffer, static_cast<std::size_t>(got)) != 1) {
            throw std::runtime_error("EVP_DigestUpdate failed");
        }
    }
    std::string hex = finishDigest(context.get());
    if (hex.empty()) throw std::runtime_error("EVP_DigestFinal_ex failed");
    return hex;
}

namespace {

// SHA-256, SHA-1 and MD5 of what `read` yields (count, 0 at the end, -1 on an error), stopping at
// a read error or past `maxBytes`: all three empty then.
template <class Read>
void tripleDigest(Read read, std::uint64_t maxBytes, std::string& sha256, std::string& sha1, std::string& md5) {
    sha256.clear();
    sha1.clear();
    md5.clear();
    const DigestContext contexts[] = {startDigest(EVP_sha256()), startDigest(EVP_sha1()), startDigest(EVP_md5())};
    for (const auto& context : contexts) {
        if (!context) return;
    }
    std::vector<unsigned char> buffer(kTripleDigestChunk);
    std::uint64_t total = 0;
    for (;;) {
        const long got = read(buffer.data(), buffer.size());
        if (got < 0) return;
        if (got == 0) break;
        total += static_cast<std::uint64_t>(got);
        if (total > maxBytes) return;
        for (const auto& context : contexts) {
            if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(got)) != 1) return;
        }
    }
    std::string digests[3];
    for (int i = 0; i < 3; ++i) {
        digests[i] = finishDigest(contexts[i].get());
        if (digests[i].empty()) return;
    }
    sha256 = std::move(digests[0]);
    sha1 = std::move(digests[1]);
    md5 = std::move(digests[2]);
}

}  // namespace

void MetaDataExtractor::calculate_hashes_from_file(const std::string& path, std::string& sha256, std::string& sha1,
                                                   std::string& md5) {
    sha256.clear();
    sha1.clear();
    md5.clear();
    RegularFileStream file(path);
    if (!file.isOpen()) return;
    tripleDigest([&](unsigned char* buffer, std::size_t size) { return file.read(buffer, size); },
                 std::numeric_limits<std::uint64_t>::max(), sha256, sha1, md5);
}

void MetaDataExtractor::calculate_hashes_from_descriptor(int descriptor, std::uint64_t maxBytes, std::string& sha256,
                                                         std::string& sha1, std::string& md5) {
    std::uint64_t offset = 0;
    // Positioned reads: the descriptor's own offset is left alone for its other readers.
    auto read = [&](unsigned char* buffer, std::size_t size) -> long {
        for (;;) {
            const ssize_t got = ::pread(descriptor, buffer, size, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) continue;
            if (got > 0) offset += static_cast<std::uint64_t>(got);
            return static_cast<long>(got);
        }
    };
    tripleDigest(read, maxBytes, sha256, sha1, md5);
}

void MetaDataExtractor::calculate_hashes_from_bytes(std::string_view bytes, std::string& sha256, std::string& sha1,
                                                    std::string& md5) {
    std::size_t offset = 0;
    auto read = [&](unsigned char* buffer, std::size_t size) -> long {
        const std::size_t count = std::min(size, bytes.size() - offset);
        std::memcpy(buffer, bytes.data() + offset, count);
        offset += count;
        return static_cast<long>(count);
    };
    tripleDigest(read, std::numeric_limits<std::uint64_t>::max(), sha256, sha1, md5);
}

std::string MetaDataExtractor::md5_from_file(const std::string& path) { return calculate_hash_from_file(path, EVP_md5()); }
std::string MetaDataExtractor::sha1_from_file(const std::string& path) { return calculate_hash_from_file(path, EVP_sha1()); }
std::string MetaDataExtractor::sha256_from_file(const std::string& path) {
    return calculate_hash_from_file(path, EVP_sha256());
}

std::string MetaDataExtractor::calculate_md5(const std::string& path) { return orEmpty([&] { return md5_from_file(path); }); }
std::string MetaDataExtractor::calculate_sha1(const std::string& path) {
    return orEmpty([&] { return sha1_from_file(path); });
}
std::string MetaDataExtractor::calculate_sha256(const std::string& path) {
    return orEmpty([&] { return sha256_from_file(path); });
}

}  // namespace qorv
