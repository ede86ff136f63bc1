#pragma once
// The piece table of a Word document's CLX (Word 6 and later): the character positions of the
// pieces, then one 8-byte descriptor per piece naming where its text is stored.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dlp/extract/ExtractionSession.h"

namespace qorv::extract {

// The piece table inside `clx`, past its property runs; throws when there is none.
std::string_view wordPieceTable(std::string_view clx);

class WordPieces {
public:
    static constexpr std::size_t kDescriptorBytes = 8;

    explicit WordPieces(std::string_view table);
    std::size_t count() const { return count_; }
    std::uint32_t firstCharacter(std::size_t piece) const;
    std::uint32_t endCharacter(std::size_t piece) const;
    // The 32-bit file position of the piece's text, with its flag bits as stored.
    std::uint32_t storedAt(std::size_t piece) const;

private:
    std::string_view table_;
    std::size_t count_ = 0;
};

struct WordPiece {
    std::size_t index = 0;
    std::uint32_t firstCharacter = 0;
    std::uint32_t endCharacter = 0;
    std::uint32_t storedAt = 0;
};

// Calls `use(const WordPiece&)` for each piece in table order whose characters follow the last
// one used; a piece out of order is skipped with a warning. Millions of pieces may cover the same
// bytes, so the time is checked every few thousand.
template <typename Use>
void forEachPieceInOrder(const WordPieces& pieces, ExtractionSession& session, Use use) {
    constexpr std::size_t kPiecesPerTimeCheck = 4096;
    std::uint32_t lastEnd = 0;
    for (std::size_t i = 0; i < pieces.count(); ++i) {
        if (i % kPiecesPerTimeCheck == 0) session.checkTime();
        const WordPiece piece{i, pieces.firstCharacter(i), pieces.endCharacter(i), pieces.storedAt(i)};
        if (piece.endCharacter < piece.firstCharacter || piece.firstCharacter < lastEnd) {
            session.warn("Word piece " + std::to_string(i) + ": character positions out of order");
            continue;
        }
        lastEnd = piece.endCharacter;
        use(piece);
    }
}

}  // namespace qorv::extract
