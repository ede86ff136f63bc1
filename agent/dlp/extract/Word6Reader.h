#pragma once
// The text of Word 6.0 and Word 95 documents (FIB versions 101 to 105): 8-bit text in the code
// page of the document's language, either one run between the FIB's fcMin and fcMac or, in a
// fast-saved ("complex") file, the pieces of the piece table kept in the WordDocument stream.
// And of Word for Windows 2.0 files (no compound file; the FIB starts the file): the same text run
// in cp1252; a fast-saved one is not read.

#include <cstdint>
#include <string_view>

#include "dlp/extract/ExtractionSession.h"

namespace qorv::extract {

inline constexpr std::uint16_t kFirstWord6Fib = 101;
inline constexpr std::uint16_t kLastWord6Fib = 105;

void readWord6Document(std::string_view word, ExtractionSession& session);

bool isWord2File(std::string_view bytes);
void readWord2Document(std::string_view file, ExtractionSession& session);

}  // namespace qorv::extract
