#include "dlp/extract/MagicDetector.h"

#include <magic.h>

#include <stdexcept>
#include <string>

namespace qorv::extract {
namespace {

class MagicHandle {
public:
    MagicHandle() : cookie_(magic_open(MAGIC_MIME_TYPE | MAGIC_MIME_ENCODING | MAGIC_NO_CHECK_COMPRESS)) {
        if (cookie_ != nullptr && magic_load(cookie_, nullptr) != 0) {
            error_ = magic_error(cookie_) ? magic_error(cookie_) : "magic_load failed";
            magic_close(cookie_);
            cookie_ = nullptr;
        } else if (cookie_ == nullptr) {
            error_ = "magic_open failed";
        }
    }
    ~MagicHandle() {
        if (cookie_ != nullptr) magic_close(cookie_);
    }
    MagicHandle(const MagicHandle&) = delete;
    MagicHandle& operator=(const MagicHandle&) = delete;

    magic_t get() const {
        if (cookie_ == nullptr) throw std::runtime_error("libmagic unavailable: " + error_);
        return cookie_;
    }

private:
    magic_t cookie_;
    std::string error_;
};

bool isUnknown(const std::string& type) {
    return type.empty() || type == "application/octet-stream" || type == "inode/x-empty" || type == "application/x-empty";
}

}  // namespace

std::optional<MimeType> magicMimeType(std::string_view head) {
    thread_local MagicHandle handle;
    if (head.size() > kMagicHeadBytes) head = head.substr(0, kMagicHeadBytes);
    const char* answer = magic_buffer(handle.get(), head.data(), head.size());
    if (answer == nullptr) return std::nullopt;
    // "type; charset=encoding"
    const std::string full(answer);
    MimeType result;
    const auto semicolon = full.find(';');
    result.type = full.substr(0, semicolon);
    if (semicolon != std::string::npos) {
        const auto equals = full.find("charset=", semicolon);
        if (equals != std::string::npos) result.encoding = full.substr(equals + 8);
    }
    if (isUnknown(result.type)) return std::nullopt;
    return result;
}

}  // namespace qorv::extract
