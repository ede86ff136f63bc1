#pragma once
// Builds XLSB workbooks in memory: record streams for the workbook, shared strings and sheets,
// packaged with ZipBuilder. Strings are ASCII.

#include <cstdint>
#include <string>
#include <vector>

namespace zeph::testing {

class XlsbBuilder {
public:
    // One record: its type and size written in the 7-bit form.
    static std::string record(std::uint32_t type, const std::string& body);
    static std::string rowHeader(std::uint32_t row);
    static std::string cellRk(std::uint32_t column, std::uint32_t rk);
    static std::string cellReal(std::uint32_t column, double value);
    static std::string cellBool(std::uint32_t column, bool value);
    static std::string cellString(std::uint32_t column, const std::string& text);
    static std::string cellSharedString(std::uint32_t column, std::uint32_t index);
    static std::string cellBlank(std::uint32_t column);
    static std::string formulaString(std::uint32_t column, const std::string& text);
    static std::string formulaNumber(std::uint32_t column, double value);
    static std::string formulaBool(std::uint32_t column, bool value);
    static std::string wideString(const std::string& text);
    static std::string u32(std::uint32_t value);

    XlsbBuilder& sharedStrings(std::vector<std::string> strings);
    // The shared-string part from its records as given; overrides `sharedStrings`.
    XlsbBuilder& sharedStringRecords(std::string records);
    // Every part stored without compression, so the file is as large as its parts.
    XlsbBuilder& stored();
    // A sheet from its cell and row records; `related` false leaves its relationship out.
    XlsbBuilder& sheet(std::string name, std::string records, bool related = true);

    std::string bytes() const;

private:
    struct Sheet {
        std::string name;
        std::string records;
        bool related = true;
    };
    std::vector<std::string> strings_;
    std::string stringRecords_;
    bool deflate_ = true;
    std::vector<Sheet> sheets_;
};

// Hostile workbooks, stored without compression so their size is their parts' size: `count`
// empty shared strings, then one sheet with an inline string and a cell naming the last shared
// string; and one shared string of `characters` x's named by `cells` cells.
std::string xlsbWithEmptySharedStrings(std::size_t count);
std::string xlsbWithOneSharedStringInEveryCell(std::size_t characters, std::size_t cells);

}  // namespace zeph::testing
