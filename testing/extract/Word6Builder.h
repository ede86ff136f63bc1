#pragma once
// Minimal Word 6.0/95 documents: the fixed FIB and 8-bit text, either one run between fcMin and
// fcMac or, fast-saved, pieces named by a piece table in the WordDocument stream (stored in
// reverse order, so only the table gives the reading order), inside a compound file.

#include <cstdint>
#include <string>
#include <vector>

namespace zeph::testing {

class Word6Builder {
public:
    // Text as stored, in the document's code page; control characters are the caller's.
    Word6Builder& piece(std::string bytes);
    Word6Builder& complex(bool on) { complex_ = on; return *this; }
    Word6Builder& nFib(std::uint16_t value) { nFib_ = value; return *this; }
    Word6Builder& language(std::uint16_t id) { language_ = id; return *this; }
    Word6Builder& macCharset(bool on) { macCharset_ = on; return *this; }
    Word6Builder& encrypted(bool on) { encrypted_ = on; return *this; }

    std::string wordStream() const;
    // A Word for Windows 2.0 file of the same text run: no compound file, the FIB starts the file.
    std::string word2Bytes() const;
    std::string bytes(int version = 3) const;

private:
    std::vector<std::string> pieces_;
    bool complex_ = false;
    std::uint16_t nFib_ = 104;  // Word 95
    std::uint16_t language_ = 0x0409;
    bool macCharset_ = false;
    bool encrypted_ = false;
};

}  // namespace zeph::testing
