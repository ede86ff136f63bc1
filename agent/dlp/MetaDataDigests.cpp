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

void MetaDataExtractor::calculate_hashes_from_file(const std::string& path, std::string& sha256, std::string& sha1,
                                                   std::string& md5) {
    sha256.clear();
    sha1.clear();
    md5.clear();
    RegularFileStream file(path);
    if (!file.isOpen()) return;
    const DigestContext contexts[] = {startDigest(EVP_sha256()), startDigest(EVP_sha1()), startDigest(EVP_md5())};
    for (const auto& context : contexts) {
        if (!context) return;
    }
    std::vector<unsigned char> buffer(kTripleDigestChunk);
    for (;;) {
        const long got = file.read(buffer.data(), buffer.size());
        if (got < 0) return;
        if (got == 0) break;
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
