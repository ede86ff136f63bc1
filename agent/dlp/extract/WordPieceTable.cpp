/*
 * Locates the piece table in a CLX and reads its entries in place. WordPieces keeps a view, so the
 * stream's bytes must outlive it.
 */
#include "dlp/extract/WordPieceTable.h"

#include <stdexcept>

#include "dlp/extract/LittleEndian.h"

namespace qorv::extract {

std::string_view wordPieceTable(std::string_view clx) {
    std::size_t at = 0;
    while (at < clx.size()) {
        const auto kind = static_cast<unsigned char>(clx[at]);
        if (kind == 0x01) {
            if (!fits(at + 1, 2, clx.size())) break;
            // Skips the kind byte, two length bytes and the run: length 10 at 0 leads to 13.
            at += 3 + readU16(clx, at + 1);
        } else if (kind == 0x02) {
            if (!fits(at + 1, 4, clx.size())) break;
            const std::uint32_t length = readU32(clx, at + 1);
            if (!fits(at + 5, length, clx.size())) break;
            return clx.substr(at + 5, length);
        } else {
            break;
        }
    }
    throw std::runtime_error("Word piece table not found");
}

WordPieces::WordPieces(std::string_view table) : table_(table) {
    if (table.size() < 4) throw std::runtime_error("Word piece table is empty");
    // n pieces take n + 1 positions and n descriptors, 4 + 12n bytes: 40 bytes give 3.
    count_ = (table.size() - 4) / (4 + kDescriptorBytes);
}

std::uint32_t WordPieces::firstCharacter(std::size_t piece) const { return readU32(table_, 4 * piece); }

std::uint32_t WordPieces::endCharacter(std::size_t piece) const { return readU32(table_, 4 * (piece + 1)); }

std::uint32_t WordPieces::storedAt(std::size_t piece) const {
    // Past all positions, then two bytes into the descriptor: of 3 pieces, piece 1 reads at 16 + 8
    // + 2 = 26.
    return readU32(table_, 4 * (count_ + 1) + kDescriptorBytes * piece + 2);
}

}  // namespace qorv::extract
