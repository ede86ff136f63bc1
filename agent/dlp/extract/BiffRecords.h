#pragma once
// The record layer of a BIFF8 workbook stream: records of at most 8,224 bytes, and the data of a
// record read on through the CONTINUE records that follow it, where a string's characters start
// again with their own flag byte.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorv::extract {

struct BiffRecord {
    std::uint16_t type = 0;
    std::string_view data;
    std::size_t next = 0;  // offset of the following record
};

inline constexpr std::uint16_t kBiffContinue = 0x003C;

// The record at `at`; nothing at the end of the stream. Throws when it runs past the stream or
// is longer than BIFF8 allows.
std::optional<BiffRecord> biffRecordAt(std::string_view stream, std::size_t at);

class ContinuedData {
public:
    // `first` with the CONTINUE records that follow it in `stream`, at most `maxSegments` of them
    // all told (a reader that needs only a few need not hold a file's worth of empty ones).
    ContinuedData(std::string_view stream, const BiffRecord& first, std::size_t maxSegments = SIZE_MAX);
    explicit ContinuedData(std::string_view single) : segments_{single} {}

    std::uint8_t u8();
    std::uint16_t u16();
    std::uint32_t u32();
    void skip(std::uint64_t bytes);
    // `count` characters, 8-bit (Latin-1) or UTF-16LE as the flag says; a continuation restarts
    // with its own flag byte. Throws when the data ends first.
    void characters(std::size_t count, bool wide, std::u16string& out);
    // An XLUnicodeString: a 16-bit count, a flag byte, rich runs and phonetic data skipped.
    std::u16string unicodeString(bool shortCount = false);
    bool atEnd();

private:
    bool nextSegment();
    std::vector<std::string_view> segments_;
    std::size_t segment_ = 0;
    std::size_t at_ = 0;
};

}  // namespace qorv::extract
