/*
 * Splits a workbook stream into typed records and reads values from a record whose data goes on in
 * CONTINUE records. biffRecordAt checks one record's bounds and gives the offset of the next; the
 * ContinuedData constructor follows those offsets and collects the segments as views, so the
 * stream's bytes must outlive the reader. The read methods share one cursor, segment_ and at_,
 * which moves forward only, so fields must be read in stored order.
 */
#include "dlp/extract/BiffRecords.h"

#include <algorithm>
#include <stdexcept>

#include "dlp/extract/LegacyText.h"
#include "dlp/extract/LittleEndian.h"

namespace qorv::extract {
namespace {

constexpr std::size_t kMaxRecordBytes = 8'224;

[[noreturn]] void ended() { throw std::runtime_error("record data ends inside a value"); }

}  // namespace

std::optional<BiffRecord> biffRecordAt(std::string_view stream, std::size_t at) {
    if (at >= stream.size()) return std::nullopt;
    if (!fits(at, 4, stream.size())) throw std::runtime_error("record header past the stream at " + std::to_string(at));
    const std::uint16_t length = readU16(stream, at + 2);
    if (length > kMaxRecordBytes) throw std::runtime_error("record longer than 8224 bytes at " + std::to_string(at));
    if (!fits(at + 4, length, stream.size())) throw std::runtime_error("record past the stream at " + std::to_string(at));
    return BiffRecord{readU16(stream, at), stream.substr(at + 4, length), at + 4 + length};
}

// The first record counts towards maxSegments, so a limit of 1 collects no CONTINUE data. A
// malformed record header met while collecting throws here, before any value is read.
ContinuedData::ContinuedData(std::string_view stream, const BiffRecord& first, std::size_t maxSegments)
    : segments_{first.data} {
    std::size_t at = first.next;
    while (segments_.size() < maxSegments) {
        const auto record = biffRecordAt(stream, at);
        if (!record || record->type != kBiffContinue) break;
        segments_.push_back(record->data);
        at = record->next;
    }
}

bool ContinuedData::nextSegment() {
    if (segment_ + 1 >= segments_.size()) return false;
    ++segment_;
    at_ = 0;
    return true;
}

// Steps over used-up and empty segments, so it may move the cursor; after a false result at_ is a
// valid index into the current segment.
bool ContinuedData::atEnd() {
    while (at_ >= segments_[segment_].size())
        if (!nextSegment()) return true;
    return false;
}

std::uint8_t ContinuedData::u8() {
    if (atEnd()) ended();
    return static_cast<std::uint8_t>(segments_[segment_][at_++]);
}

std::uint16_t ContinuedData::u16() {
    const std::uint16_t low = u8();
    return static_cast<std::uint16_t>(low | u8() << 8);
}

std::uint32_t ContinuedData::u32() {
    const std::uint32_t low = u16();
    return low | static_cast<std::uint32_t>(u16()) << 16;
}

void ContinuedData::skip(std::uint64_t bytes) {
    while (bytes > 0) {
        if (atEnd()) ended();
        const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, segments_[segment_].size() - at_));
        at_ += step;
        bytes -= step;
    }
}

void ContinuedData::characters(std::size_t count, bool wide, std::u16string& out) {
    while (count > 0) {
        // atEnd would step into the next segment without reading its flag byte, so the boundary is
        // handled here. If 10 wide characters are due and the segment holds 6 bytes, 3 are taken
        // and the other 7 follow the new flag, possibly as 8-bit.
        if (at_ >= segments_[segment_].size()) {
            if (!nextSegment()) ended();
            if (segments_[segment_].empty()) continue;
            wide = (static_cast<unsigned char>(segments_[segment_][0]) & 0x01) != 0;
            at_ = 1;
            continue;
        }
        const std::string_view rest = segments_[segment_].substr(at_);
        const std::size_t available = wide ? rest.size() / 2 : rest.size();
        if (available == 0) {
            at_ = segments_[segment_].size();  // a stray odd byte before the continuation
            continue;
        }
        const std::size_t take = std::min(count, available);
        if (wide) {
            appendUtf16Le(out, rest.substr(0, 2 * take));
            at_ += 2 * take;
        } else {
            appendLatin1(out, rest.substr(0, take));
            at_ += take;
        }
        count -= take;
    }
}

std::u16string ContinuedData::unicodeString(bool shortCount) {
    const std::size_t count = shortCount ? u8() : u16();
    const std::uint8_t flags = u8();
    const std::uint16_t runs = (flags & 0x08) ? u16() : 0;
    const std::uint32_t phonetic = (flags & 0x04) ? u32() : 0;
    std::u16string text;
    characters(count, (flags & 0x01) != 0, text);
    // Formatting runs take 4 bytes apiece, so 2 runs and 10 phonetic bytes skip 18, leaving the
    // cursor just past the string.
    skip(4ull * runs + phonetic);
    return text;
}

}  // namespace qorv::extract
