/*
 * Asks libmagic for type and encoding in one string and splits it into a MimeType, with
 * uninformative types turned into nullopt.
 */
#include "dlp/extract/MagicDetector.h"

#include <magic.h>

#include <stdexcept>
#include <string>

#include "dlp/ThreadMagic.h"

namespace qorv::extract {
namespace {

bool isUnknown(const std::string& type) {
    return type.empty() || type == "application/octet-stream" || type == "inode/x-empty" || type == "application/x-empty";
}

}  // namespace

std::optional<MimeType> magicMimeType(std::string_view head) {
    std::string error;
    // MAGIC_NO_CHECK_COMPRESS keeps libmagic from looking inside compressed data, so an archive is
    // reported as itself.
    magic_t handle = threadMagic(MAGIC_MIME_TYPE | MAGIC_MIME_ENCODING | MAGIC_NO_CHECK_COMPRESS, error);
    if (handle == nullptr) throw std::runtime_error("libmagic unavailable: " + error);
    if (head.size() > kMagicHeadBytes) head = head.substr(0, kMagicHeadBytes);
    const char* answer = magic_buffer(handle, head.data(), head.size());
    if (answer == nullptr) return std::nullopt;
    // "type; charset=encoding"
    const std::string full(answer);
    MimeType result;
    const auto semicolon = full.find(';');
    result.type = full.substr(0, semicolon);
    if (semicolon != std::string::npos) {
        const auto equals = full.find("charset=", semicolon);
        // 8 is the length of "charset=", so "text/plain; charset=utf-8" gives text/plain and
        // utf-8.
        if (equals != std::string::npos) result.encoding = full.substr(equals + 8);
    }
    // Tested on the bare type, since the full answer also carries the charset and would not
    // compare equal.
    if (isUnknown(result.type)) return std::nullopt;
    return result;
}

}  // namespace qorv::extract
