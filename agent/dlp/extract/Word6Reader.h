#pragma once
// The text of Word 6.0 and Word 95 documents (FIB versions 101 to 105): 8-bit text in the code
// page of the document's language, either one run between the FIB's fcMin and fcMac or, in a
// fast-saved ("complex") file, the pieces of the piece table kept in the WordDocument stream.

#include <cstdint>
#include <string_view>

#include "dlp/extract/ExtractionSession.h"

namespace qorv::extract {

inline constexpr std::uint16_t kFirstWord6Fib = 101;
inline constexpr std::uint16_t kLastWord6Fib = 105;

void readWord6Document(std::string_view word, ExtractionSession& session);

}  // namespace qorv::extract
