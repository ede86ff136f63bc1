#include "WordBuilder.h"

namespace zeph::testing {
namespace {

constexpr std::uint16_t kFibWords = 14;
constexpr std::uint16_t kFibLongs = 22;
constexpr std::uint16_t kFibPairs = 93;
constexpr std::size_t kTextStart = 1024;

}  // namespace

WordBuilder& WordBuilder::piece8(std::string cp1252) {
    const auto count = static_cast<std::uint32_t>(cp1252.size());
    pieces_.push_back({std::move(cp1252), count, true});
    return *this;
}

WordBuilder& WordBuilder::piece16(std::u16string text) {
    pieces_.push_back({utf16leUnits(text), static_cast<std::uint32_t>(text.size()), false});
    return *this;
}

WordBuilder& WordBuilder::overlappingPieces(std::size_t times) {
    const Piece last = pieces_.back();
    for (std::size_t i = 0; i < times; ++i) pieces_.push_back({{}, last.characters, last.eightBit, true});
    return *this;
}

WordBuilder& WordBuilder::backwardPieces(std::size_t count) {
    pieces_.reserve(pieces_.size() + count);
    for (std::size_t i = 0; i < count; ++i) pieces_.push_back({{}, 0, true, false, true});
    return *this;
}

void WordBuilder::addTo(CfbBuilder& file) const {
    std::string word;
    word += le16(0xA5EC) + le16(nFib_) + le16(0) + le16(0x0409) + le16(0);
    word += le16(static_cast<std::uint16_t>(0x0200 | (encrypted_ ? 0x0100 : 0)));  // 1Table, encrypted
    word += le16(0x00BF) + le32(0) + std::string(2, '\0') + std::string(12, '\0');
    word += le16(kFibWords) + std::string(2 * kFibWords, '\0');
    word += le16(kFibLongs) + std::string(4 * kFibLongs, '\0');
    word += le16(kFibPairs);
    const std::size_t pairsAt = word.size();
    word += std::string(8 * kFibPairs, '\0');
    word += le16(0);
    word.resize(kTextStart, '\0');

    std::string positions = le32(0);
    std::string descriptors;
    std::uint32_t cp = 0;
    std::uint32_t offset = 0;
    for (const Piece& piece : pieces_) {
        if (!piece.overLast) offset = static_cast<std::uint32_t>(word.size());
        word += piece.stored;
        cp += piece.characters;
        positions += le32(piece.backward ? 0 : cp);
        const std::uint32_t stored = piece.eightBit ? (offset * 2) | 0x40000000u : offset;
        descriptors += le16(0) + le32(stored) + le16(0);
    }
    const std::string plc = positions + descriptors;
    const std::string clx = std::string(1, '\x02') + le32(static_cast<std::uint32_t>(plc.size())) + plc;
    std::string table(16, '\0');  // something before the CLX, as real tables have
    const auto clxAt = static_cast<std::uint32_t>(table.size());
    table += clx;
    word.replace(pairsAt + 8 * 33, 8, le32(clxAt) + le32(static_cast<std::uint32_t>(clx.size())));
    word.replace(32 + 2 + 2 * kFibWords + 2 + 12, 4, le32(cp));  // ccpText
    file.add("WordDocument", std::move(word));
    file.add("1Table", std::move(table));
}

std::string WordBuilder::bytes(int version) const {
    CfbBuilder file(version);
    addTo(file);
    return file.bytes();
}

}  // namespace zeph::testing
