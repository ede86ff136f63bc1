#include "Word6Builder.h"

#include "CfbBuilder.h"

namespace zeph::testing {
namespace {

constexpr std::size_t kTextStart = 0x300;

void put32(std::string& bytes, std::size_t at, std::uint32_t value) { bytes.replace(at, 4, le32(value)); }
void put16(std::string& bytes, std::size_t at, std::uint16_t value) { bytes.replace(at, 2, le16(value)); }

}  // namespace

Word6Builder& Word6Builder::piece(std::string bytes) {
    pieces_.push_back(std::move(bytes));
    return *this;
}

std::string Word6Builder::wordStream() const {
    std::string word(kTextStart, '\0');
    put16(word, 0x00, 0xA5DC);
    put16(word, 0x02, nFib_);
    put16(word, 0x06, language_);
    put16(word, 0x0A, static_cast<std::uint16_t>((complex_ ? 0x0004 : 0) | (encrypted_ ? 0x0100 : 0)));
    put16(word, 0x14, macCharset_ ? 256 : 0);
    std::uint32_t characters = 0;
    for (const auto& text : pieces_) characters += static_cast<std::uint32_t>(text.size());
    put32(word, 0x34, characters);  // ccpText
    put32(word, 0x18, kTextStart);
    if (!complex_) {
        for (const auto& text : pieces_) word += text;
        put32(word, 0x1C, static_cast<std::uint32_t>(word.size()));
        return word;
    }
    std::vector<std::uint32_t> storedAt(pieces_.size());
    for (std::size_t i = pieces_.size(); i-- > 0;) {
        storedAt[i] = static_cast<std::uint32_t>(word.size());
        word += pieces_[i];
    }
    put32(word, 0x1C, static_cast<std::uint32_t>(word.size()));
    std::string positions = le32(0);
    std::string descriptors;
    std::uint32_t cp = 0;
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
        cp += static_cast<std::uint32_t>(pieces_[i].size());
        positions += le32(cp);
        descriptors += le16(0) + le32(storedAt[i]) + le16(0);
    }
    const std::string plc = positions + descriptors;
    // A property run before the piece table, as saved files have.
    const std::string clx = std::string(1, '\x01') + le16(3) + std::string(3, '\0') + std::string(1, '\x02') +
                            le32(static_cast<std::uint32_t>(plc.size())) + plc;
    put32(word, 0x160, static_cast<std::uint32_t>(word.size()));
    put32(word, 0x164, static_cast<std::uint32_t>(clx.size()));
    word += clx;
    return word;
}

std::string Word6Builder::word2Bytes() const {
    std::string file(0x180, '\0');
    put16(file, 0x00, 0xA5DB);
    put16(file, 0x02, nFib_ == 104 ? 45 : nFib_);
    put16(file, 0x0A, static_cast<std::uint16_t>((complex_ ? 0x0004 : 0) | (encrypted_ ? 0x0100 : 0)));
    put32(file, 0x18, static_cast<std::uint32_t>(file.size()));
    for (const auto& text : pieces_) file += text;
    put32(file, 0x1C, static_cast<std::uint32_t>(file.size()));
    return file;
}

std::string Word6Builder::bytes(int version) const { return CfbBuilder(version).add("WordDocument", wordStream()).bytes(); }

}  // namespace zeph::testing
