#include "dlp/extract/RtfReader.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "dlp/extract/RtfCharsets.h"
#include "dlp/extract/RtfTokenizer.h"
#include "dlp/extract/TextDecoding.h"

namespace qorv::extract {
namespace {

constexpr std::size_t kMaxGroupDepth = 1'000;
constexpr std::size_t kTokensPerTimeCheck = 4096;
constexpr char32_t kReplacement = 0xFFFD;

enum class Destination { Text, FontTable, Skipped };

struct GroupState {
    Destination destination = Destination::Text;
    std::int64_t font = -1;
    std::int64_t fallbackCount = 1;  // \ucN
};

bool isSkippedDestination(std::string_view word) {
    static constexpr std::string_view kSkipped[] = {"colortbl", "stylesheet", "info",        "pict",
                                                    "objdata",  "fldinst",    "listtable",   "listoverridetable",
                                                    "revtbl",   "rsidtbl",    "latentstyles", "themedata"};
    return std::find(std::begin(kSkipped), std::end(kSkipped), word) != std::end(kSkipped);
}

// Control words that stand for one character.
std::string_view characterWord(std::string_view word) {
    static const std::map<std::string_view, std::string_view> kCharacters = {
        {"emdash", "\xE2\x80\x94"},    {"endash", "\xE2\x80\x93"},    {"bullet", "\xE2\x80\xA2"},
        {"lquote", "\xE2\x80\x98"},    {"rquote", "\xE2\x80\x99"},    {"ldblquote", "\xE2\x80\x9C"},
        {"rdblquote", "\xE2\x80\x9D"}, {"emspace", "\xE2\x80\x83"},   {"enspace", "\xE2\x80\x82"}};
    const auto found = kCharacters.find(word);
    return found == kCharacters.end() ? std::string_view() : found->second;
}

void appendUtf8(std::string& out, char32_t code) {
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = kReplacement;
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

class RtfTextWriter {
public:
    RtfTextWriter(std::string_view rtf, ExtractionSession& session) : tokens_(rtf), session_(session) {
        groups_.emplace_back();
    }

    void run() {
        std::size_t count = 0;
        for (RtfToken token = tokens_.next(); token.kind != RtfToken::Kind::End; token = tokens_.next()) {
            if (++count % kTokensPerTimeCheck == 0) session_.checkTime();
            handle(token);
        }
        flush();
        endSurrogate();
    }

private:
    GroupState& state() { return groups_.back(); }

    void handle(RtfToken& token) {
        switch (token.kind) {
            case RtfToken::Kind::GroupOpen: return openGroup();
            case RtfToken::Kind::GroupClose: return closeGroup();
            default: break;
        }
        if (token.kind == RtfToken::Kind::ControlWord && token.word == "bin") {
            tokens_.skipBytes(token.hasParameter && token.parameter > 0 ? static_cast<std::uint64_t>(token.parameter) : 0);
            return;
        }
        if (fallbackLeft_ > 0 && skipFallback(token)) return;
        switch (state().destination) {
            case Destination::Skipped: return;
            case Destination::FontTable: return fontTable(token);
            case Destination::Text: return text(token);
        }
    }

    void openGroup() {
        fallbackLeft_ = 0;
        if (groups_.size() >= kMaxGroupDepth) {
            if (flatDepth_++ == 0 && !warnedDepth_) {
                warnedDepth_ = true;
                session_.warn("RTF groups nested deeper than " + std::to_string(kMaxGroupDepth) + " are read flat");
            }
            return;
        }
        groups_.push_back(groups_.back());
    }

    void closeGroup() {
        fallbackLeft_ = 0;
        if (flatDepth_ > 0) {
            --flatDepth_;
            return;
        }
        if (groups_.size() == 1) return;  // a stray brace
        const std::string charset = charsetOfFont(state().font);
        groups_.pop_back();
        if (charset != charsetOfFont(state().font)) flush();
    }

    // The `\ucN` characters after `\uN`; true when the token was one of them.
    bool skipFallback(RtfToken& token) {
        if (token.kind == RtfToken::Kind::Text) {
            const auto skipped = static_cast<std::size_t>(std::min<std::int64_t>(fallbackLeft_, token.word.size()));
            fallbackLeft_ -= static_cast<std::int64_t>(skipped);
            token.word.remove_prefix(skipped);
            return token.word.empty();
        }
        --fallbackLeft_;
        return true;
    }

    void fontTable(const RtfToken& token) {
        if (token.kind == RtfToken::Kind::ControlSymbol && token.symbol == '*') {
            state().destination = Destination::Skipped;
        } else if (token.kind == RtfToken::Kind::ControlWord && token.hasParameter) {
            if (token.word == "f") definingFont_ = token.parameter;
            if (token.word == "fcharset") fontCharsets_[definingFont_] = token.parameter;
        }
    }

    void text(const RtfToken& token) {
        switch (token.kind) {
            case RtfToken::Kind::Text:
                for (const char c : token.word) {
                    if (c == '\t') {
                        tab();
                    } else {
                        addByte(static_cast<unsigned char>(c));
                    }
                }
                return;
            case RtfToken::Kind::HexByte: return addByte(token.byte);
            case RtfToken::Kind::ControlSymbol: return symbol(token.symbol);
            case RtfToken::Kind::ControlWord: return word(token);
            default: return;
        }
    }

    void symbol(char c) {
        switch (c) {
            case '*': state().destination = Destination::Skipped; return;
            case '~': return character(0xA0);
            case '_': return character('-');
            case '\\':
            case '{':
            case '}': return addByte(static_cast<unsigned char>(c));
            case '\n':
            case '\r': return lineBreak();
            default: return;  // `\-` and the rest write nothing
        }
    }

    void word(const RtfToken& token) {
        const std::string_view w = token.word;
        const std::int64_t parameter = token.hasParameter ? token.parameter : 0;
        if (w == "par" || w == "line" || w == "sect" || w == "page" || w == "row") return lineBreak();
        if (w == "tab") return tab();
        if (w == "cell") {
            flush();
            cellEnded_ = true;
            return;
        }
        if (w == "u" && token.hasParameter) {
            unicode(parameter < 0 ? parameter + 65536 : parameter);
            fallbackLeft_ = state().fallbackCount;
            return;
        }
        if (w == "uc" && token.hasParameter) {
            state().fallbackCount = std::max<std::int64_t>(parameter, 0);
            return;
        }
        if (w == "f" && token.hasParameter) {
            if (charsetOfFont(parameter) != charsetOfFont(state().font)) flush();
            state().font = parameter;
            return;
        }
        if (w == "ansicpg" && token.hasParameter) {
            flush();
            codePage_ = charsetOfCodePage(parameter);
            return;
        }
        if (w == "deff" && token.hasParameter) {
            if (groups_.size() <= 2 && state().font < 0) state().font = parameter;
            return;
        }
        if (w == "fonttbl") {
            state().destination = Destination::FontTable;
            return;
        }
        if (isSkippedDestination(w)) {
            state().destination = Destination::Skipped;
            return;
        }
        if (const std::string_view c = characterWord(w); !c.empty()) {
            flush();
            write(c);
        }
    }

    std::string charsetOfFont(std::int64_t font) const {
        const auto found = fontCharsets_.find(font);
        if (found != fontCharsets_.end()) {
            std::string charset = charsetOfFontCharset(found->second);
            if (!charset.empty()) return charset;
        }
        return codePage_.empty() ? "CP1252" : codePage_;
    }

    void addByte(unsigned char byte) {
        if (pending_.empty()) pendingCharset_ = charsetOfFont(state().font);
        pending_ += static_cast<char>(byte);
        if (pending_.size() >= 64 * 1024) flush();
    }

    void character(char32_t code) {
        flush();
        std::string utf8;
        appendUtf8(utf8, code);
        write(utf8);
    }

    void unicode(std::int64_t value) {
        flush();
        if (value >= 0xD800 && value <= 0xDBFF) {
            endSurrogate();
            highSurrogate_ = static_cast<char32_t>(value);
            return;
        }
        std::string utf8;
        if (value >= 0xDC00 && value <= 0xDFFF && highSurrogate_ != 0) {
            appendUtf8(utf8, 0x10000 + ((highSurrogate_ - 0xD800) << 10) + (static_cast<char32_t>(value) - 0xDC00));
            highSurrogate_ = 0;
        } else {
            endSurrogate();
            if (value == 0) return;
            appendUtf8(utf8, value < 0 || value > 0x10FFFF ? kReplacement : static_cast<char32_t>(value));
        }
        write(utf8);
    }

    // A high surrogate that no low one followed.
    void endSurrogate() {
        if (highSurrogate_ == 0) return;
        highSurrogate_ = 0;
        character(kReplacement);
    }

    void flush() {
        if (pending_.empty()) return;
        std::string bytes;
        bytes.swap(pending_);
        const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (ascii) return write(bytes);
        write(decodeToUtf8(bytes, pendingCharset_, session_.limits().outputBytes));
    }

    void write(std::string_view utf8) {
        if (highSurrogate_ != 0) endSurrogate();
        if (cellEnded_) {
            cellEnded_ = false;
            session_.out().tab();
        }
        session_.out().text(utf8);
    }

    void tab() {
        flush();
        write("\t");
    }

    void lineBreak() {
        flush();
        endSurrogate();
        cellEnded_ = false;  // the last cell of a row
        session_.out().lineBreak();
    }

    RtfTokenizer tokens_;
    ExtractionSession& session_;
    std::vector<GroupState> groups_;
    std::size_t flatDepth_ = 0;
    bool warnedDepth_ = false;
    std::map<std::int64_t, std::int64_t> fontCharsets_;
    std::int64_t definingFont_ = -1;
    std::string codePage_;
    std::string pending_;
    std::string pendingCharset_;
    std::int64_t fallbackLeft_ = 0;
    char32_t highSurrogate_ = 0;
    bool cellEnded_ = false;
};

}  // namespace

void readRtf(const DataSource& document, ExtractionSession& session) { RtfTextWriter(document.bytes, session).run(); }

}  // namespace qorv::extract
