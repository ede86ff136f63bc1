/*
 * Extracts text from old Word files that store 8-bit characters. Each reader checks the FIB's size
 * and flags first, then picks a code page and sends the text through one EightBitText, which
 * decodes it, filters it with WordText and writes it to the session. The text is either one run
 * or, for complex Word 6/95 files, a list of pieces. finish() comes last, once all text has been
 * written.
 */
#include "dlp/extract/Word6Reader.h"

#include <stdexcept>
#include <string>

#include "dlp/extract/CodePageText.h"
#include "dlp/extract/LegacyText.h"
#include "dlp/extract/LittleEndian.h"
#include "dlp/extract/WordPieceTable.h"
#include "dlp/extract/WordText.h"

namespace qorv::extract {
namespace {

// Fields of the Word 6/95 FIB, which has a fixed layout.
constexpr std::size_t kLanguageAt = 0x06;
constexpr std::size_t kFlagsAt = 0x0A;
constexpr std::size_t kCharsetAt = 0x14;
constexpr std::size_t kTextStartAt = 0x18;  // fcMin
constexpr std::size_t kTextEndAt = 0x1C;    // fcMac
constexpr std::size_t kClxAt = 0x160;       // fcClx, then lcbClx
// Reaches the end of the last field read, the four-byte length at 0x164, so one size check covers
// every FIB read.
constexpr std::size_t kFibBytes = kClxAt + 8;
constexpr std::size_t kWord2FibBytes = kTextEndAt + 4;
constexpr std::uint16_t kWord2Ident = 0xA5DB;
constexpr std::uint16_t kWord2Fib = 45;
constexpr std::uint16_t kComplexFlag = 0x0004;
constexpr std::uint16_t kEncryptedFlag = 0x0100;
constexpr std::uint16_t kMacCharset = 256;
constexpr std::uint16_t kMacRoman = 10000;
constexpr std::size_t kChunkBytes = 64 * 1024;

// Use one object for a whole document: the decoder and the field filter are members that live on
// across chunks and pieces.
class EightBitText {
public:
    EightBitText(ExtractionSession& session, std::uint16_t codePage) : session_(session), codePage_(codePage) {}

    void write(std::string_view bytes) {
        // Chunks bound the size of the buffers and let the time limit be checked during a long
        // run.
        for (std::size_t at = 0; at < bytes.size(); at += kChunkBytes) {
            units_.clear();
            plain_.clear();
            codePage_.append(units_, bytes.substr(at, kChunkBytes));
            text_.filter(units_, plain_);
            session_.out().text(utf8Of(plain_));
            session_.checkTime();
        }
    }

    // Reports deep nesting once per document instead of once per chunk.
    void finish() {
        if (text_.fieldsTooDeep()) session_.warn("Word fields nested deeper than " + std::to_string(WordText::kMaxFieldDepth));
    }

private:
    ExtractionSession& session_;
    CodePageText codePage_;
    WordText text_;
    std::u16string units_;
    std::u16string plain_;
};

void writePieces(std::string_view word, EightBitText& out, ExtractionSession& session) {
    const std::uint32_t clxAt = readU32(word, kClxAt);
    const std::uint32_t clxLength = readU32(word, kClxAt + 4);
    if (!fits(clxAt, clxLength, word.size())) throw std::runtime_error("Word piece table is outside its stream");
    const WordPieces pieces(wordPieceTable(word.substr(clxAt, clxLength)));
    forEachPieceInOrder(pieces, session, [&](const WordPiece& piece) {
        // One byte per character, so the character count is also the byte length: characters 100
        // to 150 stored at 2048 are bytes 2048 to 2097. forEachPieceInOrder has already dropped
        // pieces whose end lies before their start, so this cannot wrap.
        const std::uint32_t length = piece.endCharacter - piece.firstCharacter;
        // A bad piece costs only its own text, whereas a bad table or text run ends the reading
        // with an exception.
        if (!fits(piece.storedAt, length, word.size())) {
            session.warn("Word piece " + std::to_string(piece.index) + ": outside the WordDocument stream");
            return;
        }
        out.write(word.substr(piece.storedAt, length));
    });
}

void writeTextRun(std::string_view word, EightBitText& out) {
    const std::uint32_t start = readU32(word, kTextStartAt);
    const std::uint32_t end = readU32(word, kTextEndAt);
    // The order is tested first because end - start is unsigned and would wrap.
    if (end < start || !fits(start, end - start, word.size())) throw std::runtime_error("Word text run is outside the WordDocument stream");
    out.write(word.substr(start, end - start));
}

}  // namespace

bool isWord2File(std::string_view bytes) { return bytes.size() >= 4 && readU16(bytes, 0) == kWord2Ident; }

void readWord2Document(std::string_view file, ExtractionSession& session) {
    if (file.size() < kWord2FibBytes) throw std::runtime_error("Word 2.0 FIB is truncated");
    const std::uint16_t nFib = readU16(file, 2);
    if (nFib != kWord2Fib) throw std::runtime_error("Word for Windows file format version " + std::to_string(nFib) + " not read");
    const std::uint16_t flags = readU16(file, kFlagsAt);
    if (flags & kEncryptedFlag) throw std::runtime_error("encrypted Word document");
    if (flags & kComplexFlag) throw std::runtime_error("Word 2.0 document not read: fast-saved");
    EightBitText out(session, 1252);
    writeTextRun(file, out);
    out.finish();
}

void readWord6Document(std::string_view word, ExtractionSession& session) {
    if (word.size() < kFibBytes) throw std::runtime_error("Word 6.0/95 FIB is truncated");
    const std::uint16_t flags = readU16(word, kFlagsAt);
    if (flags & kEncryptedFlag) throw std::runtime_error("encrypted Word document");
    // The Macintosh charset value takes precedence over the language, which is consulted only
    // without it.
    const std::uint16_t codePage =
        readU16(word, kCharsetAt) == kMacCharset ? kMacRoman : codePageOfLanguage(readU16(word, kLanguageAt));
    EightBitText out(session, codePage);
    if (flags & kComplexFlag) {
        writePieces(word, out, session);
    } else {
        writeTextRun(word, out);
    }
    out.finish();
}

}  // namespace qorv::extract
