/*
 * Writes BIFF8 workbooks as a run of records in one string and wraps them in a compound file. A
 * stream opens with the globals: a BOF, one BOUNDSHEET per sheet with a zero offset, the shared
 * strings if there are any, and an EOF. Each sheet follows between its own BOF and EOF, and
 * placeSheet must run just before that BOF, because it writes the current end of the stream into
 * the BOUNDSHEET. Cells name shared strings by index, so the table's order is settled before the
 * cells are written.
 */
#include "BiffBuilder.h"

#include <algorithm>
#include <map>

#include "CfbBuilder.h"

namespace zeph::testing {

// The length field has 16 bits and no payload is split here, so callers divide long data into
// CONTINUE records (0x003C) themselves.
BiffStream& BiffStream::record(std::uint16_t type, const std::string& payload) {
    bytes_ += le16(type) + le16(static_cast<std::uint16_t>(payload.size())) + payload;
    return *this;
}

BiffStream& BiffStream::bof(std::uint16_t kind) {
    return record(0x0809, le16(0x0600) + le16(kind) + le16(0x0DBB) + le16(0x07CC) + le32(0) + le32(0x0206));
}

std::size_t BiffStream::boundSheet(const std::string& name) {
    // The four added bytes skip the record header, so the handle is where the offset field starts:
    // after a 20-byte BOF record the first handle is 24.
    const std::size_t handle = bytes_.size() + 4;
    std::string payload = le32(0) + std::string(2, '\0') + std::string(1, static_cast<char>(name.size())) + std::string(1, '\0') + name;
    record(0x0085, payload);
    return handle;
}

// Four bytes replace four, so nothing already written moves and other handles stay valid.
void BiffStream::placeSheet(std::size_t handle) { bytes_.replace(handle, 4, le32(static_cast<std::uint32_t>(bytes_.size()))); }

std::string biffCell(std::uint16_t row, std::uint16_t column) { return le16(row) + le16(column) + le16(0x0F); }

std::string biffString8(const std::string& latin1) {
    return le16(static_cast<std::uint16_t>(latin1.size())) + std::string(1, '\0') + latin1;
}

std::string biffString16(std::u16string_view text) {
    return le16(static_cast<std::uint16_t>(text.size())) + std::string(1, '\x01') + utf16leUnits(text);
}

std::string biffWorkbook(const std::vector<BiffSheet>& sheets) {
    std::vector<std::string> strings;
    std::map<std::string, std::uint32_t> index;
    for (const auto& sheet : sheets)
        for (const auto& row : sheet)
            for (const auto& cell : row)
                if (const auto* text = std::get_if<std::string>(&cell); text && !index.count(*text)) {
                    // The size before the push is the new string's position: cells a, b, a give
                    // the table a, b and the indexes 0, 1, 0.
                    index.emplace(*text, static_cast<std::uint32_t>(strings.size()));
                    strings.push_back(*text);
                }

    BiffStream stream;
    stream.bof(0x0005);
    std::vector<std::size_t> handles;
    for (std::size_t i = 0; i < sheets.size(); ++i) handles.push_back(stream.boundSheet("Sheet" + std::to_string(i + 1)));
    // The SST, continued whenever a record would pass 8224 bytes; strings are kept whole.
    std::string payload = le32(static_cast<std::uint32_t>(strings.size())) + le32(static_cast<std::uint32_t>(strings.size()));
    std::uint16_t type = 0x00FC;
    for (const auto& text : strings) {
        const std::string item = biffString8(text);
        // As no string is cut, a CONTINUE record here starts with a new string and needs no flags
        // byte.
        if (payload.size() + item.size() > 8224) {
            stream.record(type, payload);
            payload.clear();
            type = 0x003C;
        }
        payload += item;
    }
    // Writes what the loop left over; a workbook without text still gets a table, with both counts
    // zero.
    stream.record(type, payload);
    stream.eof();

    for (std::size_t i = 0; i < sheets.size(); ++i) {
        stream.placeSheet(handles[i]);
        stream.bof(0x0010);
        for (std::size_t r = 0; r < sheets[i].size(); ++r) {
            for (std::size_t c = 0; c < sheets[i][r].size(); ++c) {
                const auto cell = biffCell(static_cast<std::uint16_t>(r), static_cast<std::uint16_t>(c));
                if (const auto* text = std::get_if<std::string>(&sheets[i][r][c]))
                    stream.record(0x00FD, cell + le32(index.at(*text)));
                else
                    stream.record(0x0203, cell + leDouble(std::get<double>(sheets[i][r][c])));
            }
        }
        stream.eof();
    }
    return stream.bytes();
}

std::string xlsFile(const std::vector<BiffSheet>& sheets) { return CfbBuilder().add("Workbook", biffWorkbook(sheets)).bytes(); }

std::string xlsWithOneSharedStringInEveryCell(std::uint16_t characters, std::size_t cells) {
    constexpr std::size_t kPerRecord = 8'000;
    BiffStream stream;
    stream.bof(0x0005);
    const std::size_t sheet = stream.boundSheet("Sheet1");
    // The string's characters run on in CONTINUE records, each opening with the flags byte.
    std::size_t left = characters;
    // Taking 8,000 keeps the first record at 8,011 bytes with its counts, length and flags: 20,000
    // characters go out as 8,000, 8,000 and 4,000.
    std::size_t take = std::min(left, kPerRecord);
    stream.record(0x00FC, le32(1) + le32(1) + le16(characters) + std::string(1, '\0') + std::string(take, 'x'));
    for (left -= take; left > 0; left -= take) {
        take = std::min(left, kPerRecord);
        stream.record(0x003C, std::string(1, '\0') + std::string(take, 'x'));
    }
    stream.eof();
    stream.placeSheet(sheet);
    stream.bof(0x0010);
    for (std::size_t i = 0; i < cells; ++i) stream.record(0x00FD, biffCell(static_cast<std::uint16_t>(i), 0) + le32(0));
    stream.eof();
    return CfbBuilder().add("Workbook", stream.bytes()).bytes();
}

std::string xlsWithNumberCellFlood(std::size_t records) {
    // The largest count that fits: 1,369 cells of six bytes plus the row, first column and last
    // column make 8,220 bytes, and one more cell would pass 8,224.
    constexpr std::uint16_t kCellsPerRecord = 1'369;
    BiffStream stream;
    stream.bof(0x0005);
    const std::size_t sheet = stream.boundSheet("Sheet1");
    stream.eof();
    stream.placeSheet(sheet);
    stream.bof(0x0010);
    std::string zeros;
    for (std::uint16_t i = 0; i < kCellsPerRecord; ++i) zeros += le16(0x0F) + le32(0x02);  // format, RK integer 0
    for (std::size_t r = 0; r < records; ++r)
        stream.record(0x00BD, le16(static_cast<std::uint16_t>(r)) + le16(0) + zeros + le16(kCellsPerRecord - 1));
    stream.eof();
    return CfbBuilder().add("Workbook", stream.bytes()).bytes();
}

std::string xlsWithEmptySharedStrings(std::size_t count) {
    // Whole strings per record: 2,741 empty strings of three bytes each fill one.
    constexpr std::size_t kPerRecord = 2'741;
    BiffStream stream;
    stream.bof(0x0005);
    const std::size_t sheet = stream.boundSheet("Sheet1");
    std::string payload = le32(static_cast<std::uint32_t>(count)) + le32(static_cast<std::uint32_t>(count));
    std::uint16_t type = 0x00FC;
    for (std::size_t left = count; left > 0;) {
        // The table's first record also holds eight bytes of counts, so it takes three strings
        // fewer: 2,738 make 8,222 bytes, and 2,739 would make 8,225.
        const std::size_t take = std::min(left, kPerRecord - (type == 0x00FC ? 3 : 0));
        payload.append(3 * take, '\0');
        stream.record(type, payload);
        payload.clear();
        type = 0x003C;
        left -= take;
    }
    stream.eof();
    stream.placeSheet(sheet);
    // This cell carries its text in a LABEL record, so it can be read without the string table.
    stream.bof(0x0010).record(0x0204, biffCell(0, 0) + biffString8("after the strings")).eof();
    return CfbBuilder().add("Workbook", stream.bytes()).bytes();
}

}  // namespace zeph::testing
