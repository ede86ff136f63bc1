/*
 * Cuts RTF into tokens that a caller pulls one at a time with next(). The position at_ is the
 * state kept between calls, and token words are views into the input, which must outlive them.
 * Braces and text are split here without tracking nesting; a backslash goes to
 * controlAfterBackslash(). Raw binary data has to be passed over with skipBytes() before the
 * following next(), or its bytes would be read as RTF.
 */
#include "dlp/extract/RtfTokenizer.h"

#include <algorithm>

#include "coreUtility/HexDigit.h"

namespace qorv::extract {
namespace {

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void RtfTokenizer::skipBytes(std::uint64_t count) {
    // Clamped to what is left, so at_ never passes the end and a huge count simply makes next()
    // return End.
    at_ += static_cast<std::size_t>(std::min<std::uint64_t>(count, rtf_.size() - at_));
}

RtfToken RtfTokenizer::next() {
    RtfToken token;
    while (at_ < rtf_.size()) {
        const char c = rtf_[at_];
        if (c == '{') {
            ++at_;
            token.kind = RtfToken::Kind::GroupOpen;
            return token;
        }
        if (c == '}') {
            ++at_;
            token.kind = RtfToken::Kind::GroupClose;
            return token;
        }
        if (c == '\\') return controlAfterBackslash();
        // Raw line breaks are not text in RTF. They also end a run, so "ab", newline, "cd" gives
        // two Text tokens.
        if (c == '\r' || c == '\n') {
            ++at_;
            continue;
        }
        const std::size_t start = at_;
        while (at_ < rtf_.size() && rtf_[at_] != '{' && rtf_[at_] != '}' && rtf_[at_] != '\\' && rtf_[at_] != '\r' &&
               rtf_[at_] != '\n')
            ++at_;
        token.kind = RtfToken::Kind::Text;
        token.word = rtf_.substr(start, at_ - start);
        return token;
    }
    return token;
}

RtfToken RtfTokenizer::controlAfterBackslash() {
    RtfToken token;
    const std::size_t backslash = at_++;
    if (at_ >= rtf_.size()) {
        token.kind = RtfToken::Kind::Text;
        token.word = rtf_.substr(backslash, 1);
        return token;
    }
    const char first = rtf_[at_];
    if (!isLetter(first)) {
        ++at_;
        if (first == '\'') {
            const int high = at_ < rtf_.size() ? coreUtility::hexDigitValue(rtf_[at_]) : -1;
            const int low = at_ + 1 < rtf_.size() ? coreUtility::hexDigitValue(rtf_[at_ + 1]) : -1;
            if (high >= 0 && low >= 0) {
                at_ += 2;
                token.kind = RtfToken::Kind::HexByte;
                // For `\'e9` this is 14 * 16 + 9 = 233. With a bad or missing hex digit, only the
                // quote is consumed and it becomes a ControlSymbol.
                token.byte = static_cast<unsigned char>(high * 16 + low);
                return token;
            }
        }
        token.kind = RtfToken::Kind::ControlSymbol;
        token.symbol = first;
        return token;
    }
    const std::size_t wordStart = at_;
    while (at_ < rtf_.size() && isLetter(rtf_[at_]) && at_ - wordStart < kMaxWordLetters + 1) ++at_;
    if (at_ - wordStart > kMaxWordLetters) {
        // Not a control word any reader knows: the run is text.
        while (at_ < rtf_.size() && isLetter(rtf_[at_])) ++at_;
        token.kind = RtfToken::Kind::Text;
        token.word = rtf_.substr(backslash, at_ - backslash);
        return token;
    }
    token.kind = RtfToken::Kind::ControlWord;
    token.word = rtf_.substr(wordStart, at_ - wordStart);

    // A separate cursor, so at_ stays put unless a parameter is accepted: in `\b-x` the "-"
    // remains for the next Text token.
    std::size_t digits = at_;
    const bool negative = digits < rtf_.size() && rtf_[digits] == '-';
    if (negative) ++digits;
    const std::size_t digitStart = digits;
    while (digits < rtf_.size() && isDigit(rtf_[digits]) && digits - digitStart <= kMaxParameterDigits) ++digits;
    const std::size_t count = digits - digitStart;
    if (count > 0 && count <= kMaxParameterDigits) {
        std::int64_t value = 0;
        for (std::size_t i = digitStart; i < digits; ++i) value = value * 10 + (rtf_[i] - '0');
        token.hasParameter = true;
        token.parameter = negative ? -value : value;
        at_ = digits;
    } else if (count > kMaxParameterDigits) {
        // Too many digits for a parameter: the word stands alone and the digits are text.
        return token;
    }
    // One space ends the control word and is dropped; a second one is text. `\fs24 x` gives "fs"
    // with 24, then "x".
    if (at_ < rtf_.size() && rtf_[at_] == ' ') ++at_;
    return token;
}

}  // namespace qorv::extract
