#pragma once
// The piece table of a Word document's CLX (Word 6 and later): the character positions of the
// pieces, then one 8-byte descriptor per piece naming where its text is stored.

#include <cstddef>
#include <cstdint>
#include <string_view>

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

}  // namespace qorv::extract
