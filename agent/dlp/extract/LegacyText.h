#pragma once
// The text encodings of the binary office formats: 8-bit text as the formats define it (cp1252 in
// Word pieces, Latin-1 in workbook strings and slide atoms) and UTF-16LE, all gathered as UTF-16
// code units and written out as UTF-8.

#include <string>
#include <string_view>

namespace qorv::extract {

char16_t cp1252Unit(unsigned char byte);

// Appends the UTF-16LE code units of `bytes` (an odd last byte is ignored).
void appendUtf16Le(std::u16string& units, std::string_view bytes);
// Appends 8-bit text as Latin-1: each byte is the low half of a UTF-16 unit.
void appendLatin1(std::u16string& units, std::string_view bytes);

// UTF-8 of UTF-16 units; an unpaired surrogate becomes U+FFFD.
std::string utf8Of(std::u16string_view units);

}  // namespace qorv::extract
