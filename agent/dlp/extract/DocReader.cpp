/*
 * Reads binary Word documents and writes their text to the session. Word 2 files are recognised
 * from the raw bytes and Word 6 ones by the version in the WordDocument stream, and both go to
 * readers of their own. For later versions the FIB gives the place of the piece table in one of
 * two table streams, and the pieces then point back into WordDocument. Each piece is decoded in
 * chunks, filtered and written as UTF-8. A fault in the FIB or table ends the document, while a
 * piece out of range costs only that piece.
 */
#include <stdexcept>
#include <string>

#include "dlp/extract/CompoundFile.h"
#include "dlp/extract/CompoundFileReaders.h"
#include "dlp/extract/LegacyText.h"
#include "dlp/extract/LittleEndian.h"
#include "dlp/extract/Word6Reader.h"
#include "dlp/extract/WordPieceTable.h"
#include "dlp/extract/WordText.h"

namespace qorv::extract {
namespace {

constexpr std::uint16_t kWordIdent = 0xA5EC;
constexpr std::uint16_t kWord6Ident = 0xA5DC;
constexpr std::uint16_t kFirstSupportedFib = 0x00C1;  // Word 97
constexpr std::uint16_t kWord2Fib = 45;
constexpr std::uint16_t kEncryptedFlag = 0x0100;
constexpr std::uint16_t kTableStreamFlag = 0x0200;
constexpr std::size_t kClxPairIndex = 33;  // fcClx/lcbClx in the FIB's offset-and-length table
// A piece is read this many bytes at a time (even, so UTF-16 units stay whole): a piece may cover
// the whole stream, and pieces may all cover the same bytes.
constexpr std::size_t kChunkBytes = 64 * 1024;

// A byte range in the table stream, as read from the file; readDoc checks it against the stream
// before use.
struct ClxLocation {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
};

std::string hex(std::uint16_t value) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text = "0x";
    // The shift runs before the mask, giving four digits from the highest down: 0x00C1 becomes
    // "0x00C1".
    for (int shift = 12; shift >= 0; shift -= 4) text += digits[value >> shift & 0xF];
    return text;
}

std::string unreadVersion(std::uint16_t nFib) {
    if (nFib == kWord2Fib) return "Word 2.0 document not read";
    return "Word file format version " + hex(nFib) + (nFib < kFirstWord6Fib ? " (before Word 6.0)" : "") + " not read";
}

// Checks the Word 97 FIB and finds the piece table's place in the table stream.
ClxLocation readFib(std::string_view word, bool& otherTable) {
    const std::uint16_t nFib = readU16(word, 2);
    if (nFib < kFirstSupportedFib) throw std::runtime_error(unreadVersion(nFib));
    const std::uint16_t flags = readU16(word, 10);
    if (flags & kEncryptedFlag) throw std::runtime_error("encrypted Word document");
    otherTable = (flags & kTableStreamFlag) != 0;

    // Two counted arrays come before the pairs, so the place is computed and not fixed. With 14
    // words and 22 longs, the long count is at 62, the pair count at 152, the pairs start at 154
    // and pair 33 is at 154 + 264 = 418.
    std::size_t at = 32;
    const std::uint16_t wordCount = readU16(word, at);
    at += 2 + 2 * static_cast<std::size_t>(wordCount);
    if (!fits(at, 2, word.size())) throw std::runtime_error("Word FIB is truncated");
    const std::uint16_t longCount = readU16(word, at);
    at += 2 + 4 * static_cast<std::size_t>(longCount);
    if (!fits(at, 2, word.size())) throw std::runtime_error("Word FIB is truncated");
    const std::uint16_t pairCount = readU16(word, at);
    at += 2;
    if (pairCount <= kClxPairIndex || !fits(at, 8 * (kClxPairIndex + 1), word.size()))
        throw std::runtime_error("Word FIB has no piece table");
    at += 8 * kClxPairIndex;
    return {readU32(word, at), readU32(word, at + 4)};
}

}  // namespace

void readDoc(const DataSource& document, ExtractionSession& session) {
    // Must come before CompoundFile, whose constructor throws on bytes that are not a compound
    // file.
    if (isWord2File(document.bytes)) {
        readWord2Document(document.bytes, session);
        return;
    }
    CompoundFile file(document.bytes, session);
    const auto word = file.stream("WordDocument");
    if (!word) throw std::runtime_error("no WordDocument stream");
    // 34 bytes cover the fixed fields and the first count at offset 32, which readFib reads
    // without a check of its own.
    if (word->size() < 34 || (readU16(*word, 0) != kWordIdent && readU16(*word, 0) != kWord6Ident))
        throw std::runtime_error("not a Word document");
    const std::uint16_t nFib = readU16(*word, 2);
    // Has to be settled before readFib, which refuses versions below 0x00C1.
    if (nFib >= kFirstWord6Fib && nFib <= kLastWord6Fib) {
        readWord6Document(*word, session);
        return;
    }
    bool otherTable = false;
    const ClxLocation clxAt = readFib(*word, otherTable);
    const char* tableName = otherTable ? "1Table" : "0Table";
    const auto table = file.stream(tableName);
    if (!table) throw std::runtime_error(std::string("no ") + tableName + " stream");
    if (!fits(clxAt.offset, clxAt.length, table->size())) throw std::runtime_error("Word piece table is outside its stream");

    const WordPieces pieces(wordPieceTable(std::string_view(*table).substr(clxAt.offset, clxAt.length)));

    // One filter serves all pieces, so its field state carries over from one piece to the next.
    WordText text;
    std::u16string units;
    std::u16string plain;  // may begin with the first half of a pair split by the last chunk
    forEachPieceInOrder(pieces, session, [&](const WordPiece& piece) {
        // Bit 30 marks one byte per character, with the offset stored doubled. For ten characters,
        // 0x40000800 means 10 bytes at 1024, and 0x00000800 means 20 bytes at 2048.
        const bool compressed = (piece.storedAt & 0x40000000u) != 0;
        const std::uint64_t length = piece.endCharacter - piece.firstCharacter;
        const std::uint64_t offset = compressed ? (piece.storedAt & 0x3FFFFFFFu) / 2 : piece.storedAt & 0x3FFFFFFFu;
        const std::uint64_t bytes = compressed ? length : 2 * length;
        if (!fits(offset, bytes, word->size())) {
            session.warn("Word piece " + std::to_string(piece.index) + ": outside the WordDocument stream");
            return;
        }
        const std::string_view raw = std::string_view(*word).substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(bytes));
        for (std::size_t at = 0; at < raw.size(); at += kChunkBytes) {
            const std::string_view chunk = raw.substr(at, kChunkBytes);
            units.clear();
            if (compressed) {
                for (const char byte : chunk) units += cp1252Unit(static_cast<unsigned char>(byte));
            } else {
                appendUtf16Le(units, chunk);
            }
            text.filter(units, plain);
            // A high surrogate at the end is held back, because converting it without its other
            // half would break the character. The erase below keeps just that unit, and the next
            // chunk's text follows it.
            const bool pairSplit = !plain.empty() && plain.back() >= 0xD800 && plain.back() < 0xDC00;
            session.out().text(utf8Of(std::u16string_view(plain).substr(0, plain.size() - (pairSplit ? 1 : 0))));
            plain.erase(0, plain.size() - (pairSplit ? 1 : 0));
            // Pieces may overlap, so the work is not bounded by the stream's size and the time is
            // checked for each chunk.
            session.checkTime();
        }
    });
    // A high surrogate whose other half never came is still pending here.
    if (!plain.empty()) session.out().text(utf8Of(plain));
    if (text.fieldsTooDeep()) session.warn("Word fields nested deeper than " + std::to_string(WordText::kMaxFieldDepth));
}

}  // namespace qorv::extract
