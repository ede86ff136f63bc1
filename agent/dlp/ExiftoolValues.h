#pragma once
// Reading document properties out of the JSON text `exiftool -j` prints. The text is searched, not
// parsed: each property is the text after its key up to the next comma.

#include <cstdint>
#include <string>

#include "dlp/FileDescription.h"

namespace qorv {

// The value of `key` (quotation marks included, e.g. "\"Title\"") in `object`: from after the
// first ':' following the key up to the next ',' (the last value: up to the object's closing
// brace), without double quotes and outer blanks. Empty when the key is missing.
std::string readExiftoolValue(const std::string& object, const std::string& key);

// The leading decimal number of a value ("25 kB" gives 25). Anything not starting with a digit
// (after an optional '+'), a minus sign, or a number too large for 32 bits gives 0.
std::uint32_t readExiftoolCount(const std::string& value);

// Fills the properties from the tool's output: from its first '{' to the first '}' after it (the
// rest of the output when there is none). Output without a '{' sets nothing. `filePath` is set to
// `path`.
void fillDocumentProperties(const std::string& toolOutput, const std::string& path, ZephDocumentFileInfo& info);

}  // namespace qorv
