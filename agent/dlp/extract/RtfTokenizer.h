#pragma once
// Splits RTF into tokens: group braces, control words with an optional signed parameter, control
// symbols, `\'hh` bytes and runs of plain text. Over-long control words and parameters stay text,
// so a hostile file cannot make a token hold more than a few dozen bytes of state.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qorv::extract {

struct RtfToken {
    enum class Kind { End, GroupOpen, GroupClose, ControlWord, ControlSymbol, HexByte, Text };
    Kind kind = Kind::End;
    std::string_view word;  // the control word's letters, or the text run
    bool hasParameter = false;
    std::int64_t parameter = 0;
    char symbol = 0;             // a control symbol's character
    unsigned char byte = 0;      // the value of `\'hh`
};

class RtfTokenizer {
public:
    static constexpr std::size_t kMaxWordLetters = 32;
    static constexpr std::size_t kMaxParameterDigits = 10;

    explicit RtfTokenizer(std::string_view rtf) : rtf_(rtf) {}

    RtfToken next();
    // Skips up to `count` raw bytes (the data of `\bin`), stopping at the end of the input.
    void skipBytes(std::uint64_t count);

private:
    RtfToken controlAfterBackslash();

    std::string_view rtf_;
    std::size_t at_ = 0;
};

}  // namespace qorv::extract
