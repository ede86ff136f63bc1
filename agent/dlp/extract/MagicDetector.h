#pragma once
// libmagic's MIME type and encoding of a file's first bytes, through one handle per thread.

#include <optional>
#include <string_view>

#include "dlp/extract/MimeType.h"

namespace qorv::extract {

// How many leading bytes libmagic is shown.
inline constexpr std::size_t kMagicHeadBytes = 256 * 1024;

// The type of `head`; nothing when libmagic does not know it (octet-stream, empty, none).
// Throws when libmagic cannot be loaded.
std::optional<MimeType> magicMimeType(std::string_view head);

}  // namespace qorv::extract
