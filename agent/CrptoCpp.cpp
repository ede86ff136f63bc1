#include "CrptoCpp.h"

// MD5 sits in Crypto++'s "weak" namespace; the digests here name files, they protect nothing.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/files.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/md5.h>

#include <fstream>

namespace {

constexpr bool kUpperCase = false;

CryptoPP::HashFilter* md5ToHex(CryptoPP::HashTransformation& md5, std::string& digest) {
    return new CryptoPP::HashFilter(md5, new CryptoPP::HexEncoder(new CryptoPP::StringSink(digest), kUpperCase));
}

}  // namespace

std::string CrptoCpp::getMd5(std::string path, crypto::errorinfo_t& /*error*/) {
    if (!std::ifstream(path)) return {};
    CryptoPP::Weak::MD5 md5;
    std::string digest;
    // Crypto++'s filters own their attachments: each `new` is handed over at once.
    CryptoPP::FileSource source(path.c_str(), true, md5ToHex(md5, digest));
    return digest;
}

std::string CrptoCpp::getContentMd5(const std::string& content) {
    CryptoPP::Weak::MD5 md5;
    std::string digest;
    CryptoPP::StringSource source(content, true, md5ToHex(md5, digest));
    return digest;
}
