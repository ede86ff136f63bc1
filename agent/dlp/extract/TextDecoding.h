#pragma once
// Turning text of any encoding into UTF-8: a byte-order mark decides, else a declared or detected
// charset; bytes that do not decode become U+FFFD.

#include <cstddef>
#include <string>
#include <string_view>

namespace qorv::extract {

struct ByteOrderMark {
    std::string charset;  // empty when there is none
    std::size_t length = 0;
};
ByteOrderMark byteOrderMark(std::string_view bytes);

// uchardet's guess; "UTF-8" for valid UTF-8 and WINDOWS-1252 when it has none.
std::string guessCharset(std::string_view bytes);

// The charset to decode with: the mark's, else `declared` when iconv knows it, else a guess.
std::string charsetOf(std::string_view bytes, const std::string& declared = {});

// Converts to UTF-8, stopping once the result passes `maxBytes`; the mark is dropped.
std::string decodeToUtf8(std::string_view bytes, const std::string& charset, std::size_t maxBytes);

}  // namespace qorv::extract
