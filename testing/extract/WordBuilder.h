#pragma once
// Minimal Word 97 documents: a FIB, a table stream with a piece table, and the text of the pieces
// (8-bit cp1252 or UTF-16LE) in the WordDocument stream, inside a compound file.

#include <cstdint>
#include <string>
#include <vector>

#include "CfbBuilder.h"

namespace zeph::testing {

class WordBuilder {
public:
    // Text as stored: cp1252 bytes, or UTF-16 units; control characters (0x0D, 0x07, 0x13..0x15)
    // are written by the caller.
    WordBuilder& piece8(std::string cp1252);
    WordBuilder& piece16(std::u16string text);
    // Hostile piece tables: `times` more pieces over the stored bytes of the last piece, and
    // `count` pieces whose character positions run backwards (each to position 0).
    WordBuilder& overlappingPieces(std::size_t times);
    WordBuilder& backwardPieces(std::size_t count);
    WordBuilder& nFib(std::uint16_t value) { nFib_ = value; return *this; }
    WordBuilder& encrypted(bool on) { encrypted_ = on; return *this; }

    // The WordDocument and 1Table streams, added to `file`.
    void addTo(CfbBuilder& file) const;
    std::string bytes(int version = 3) const;

private:
    struct Piece {
        std::string stored;
        std::uint32_t characters = 0;
        bool eightBit = false;
        bool overLast = false;  // stored at the last piece's bytes
        bool backward = false;  // ends at character position 0
    };
    std::vector<Piece> pieces_;
    std::uint16_t nFib_ = 0x00C1;
    bool encrypted_ = false;
};

}  // namespace zeph::testing
