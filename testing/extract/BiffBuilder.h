#pragma once
// BIFF8 workbook streams record by record, and a simple workbook of text and number cells.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace zeph::testing {

class BiffStream {
public:
    BiffStream& record(std::uint16_t type, const std::string& payload);
    BiffStream& bof(std::uint16_t kind);  // 0x0005 globals, 0x0010 worksheet
    BiffStream& eof() { return record(0x000A, {}); }
    // A BOUNDSHEET whose offset is set later by `placeSheet`; returns its handle.
    std::size_t boundSheet(const std::string& name);
    // Points the BOUNDSHEET `handle` at the current end of the stream.
    void placeSheet(std::size_t handle);
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

// Record payloads.
std::string biffCell(std::uint16_t row, std::uint16_t column);  // row, column and format 0
std::string biffString8(const std::string& latin1);             // XLUnicodeString, 8-bit
std::string biffString16(std::u16string_view text);             // XLUnicodeString, UTF-16

using BiffValue = std::variant<std::string, double>;
using BiffSheet = std::vector<std::vector<BiffValue>>;

// A workbook stream with a shared-string table, one sheet per entry named Sheet1, Sheet2...; text
// is ASCII or Latin-1 bytes.
std::string biffWorkbook(const std::vector<BiffSheet>& sheets);
// The same inside a compound file.
std::string xlsFile(const std::vector<BiffSheet>& sheets);

// Hostile workbooks: one shared string of `characters` x's (at most 65,535) named by `cells`
// cells, and a shared-string table of `count` empty strings.
std::string xlsWithOneSharedStringInEveryCell(std::uint16_t characters, std::size_t cells);
std::string xlsWithEmptySharedStrings(std::size_t count);
// A sheet of `records` MULRK records of 1,369 zeros each: six bytes a cell.
std::string xlsWithNumberCellFlood(std::size_t records);

}  // namespace zeph::testing
