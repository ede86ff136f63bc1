#include "XlsbBuilder.h"

#include <cstring>

#include "ZipBuilder.h"

namespace zeph::testing {
namespace {

std::string cell(std::uint32_t column) { return XlsbBuilder::u32(column) + XlsbBuilder::u32(0); }

std::string f64(double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    std::string out;
    for (int i = 0; i < 8; ++i) out += static_cast<char>((bits >> (8 * i)) & 0xFF);
    return out;
}

const std::string kFormulaTail = std::string(2, '\0') + XlsbBuilder::u32(0);  // flags, empty formula

}  // namespace

std::string XlsbBuilder::u32(std::uint32_t value) {
    std::string out;
    for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

std::string XlsbBuilder::wideString(const std::string& text) {
    std::string out = u32(static_cast<std::uint32_t>(text.size()));
    for (char c : text) {
        out += c;
        out += '\0';
    }
    return out;
}

std::string XlsbBuilder::record(std::uint32_t type, const std::string& body) {
    std::string out;
    do {
        const auto low = static_cast<char>(type & 0x7F);
        type >>= 7;
        out += static_cast<char>(low | (type ? 0x80 : 0));
    } while (type);
    auto size = static_cast<std::uint32_t>(body.size());
    do {
        const auto low = static_cast<char>(size & 0x7F);
        size >>= 7;
        out += static_cast<char>(low | (size ? 0x80 : 0));
    } while (size);
    return out + body;
}

std::string XlsbBuilder::rowHeader(std::uint32_t row) { return record(0, u32(row) + std::string(13, '\0')); }
std::string XlsbBuilder::cellBlank(std::uint32_t column) { return record(1, cell(column)); }
std::string XlsbBuilder::cellRk(std::uint32_t column, std::uint32_t rk) { return record(2, cell(column) + u32(rk)); }
std::string XlsbBuilder::cellBool(std::uint32_t column, bool value) {
    return record(4, cell(column) + std::string(1, value ? '\1' : '\0'));
}
std::string XlsbBuilder::cellReal(std::uint32_t column, double value) { return record(5, cell(column) + f64(value)); }
std::string XlsbBuilder::cellString(std::uint32_t column, const std::string& text) {
    return record(6, cell(column) + wideString(text));
}
std::string XlsbBuilder::cellSharedString(std::uint32_t column, std::uint32_t index) {
    return record(7, cell(column) + u32(index));
}
std::string XlsbBuilder::formulaString(std::uint32_t column, const std::string& text) {
    return record(8, cell(column) + wideString(text) + kFormulaTail);
}
std::string XlsbBuilder::formulaNumber(std::uint32_t column, double value) {
    return record(9, cell(column) + f64(value) + kFormulaTail);
}
std::string XlsbBuilder::formulaBool(std::uint32_t column, bool value) {
    return record(10, cell(column) + std::string(1, value ? '\1' : '\0') + kFormulaTail);
}

XlsbBuilder& XlsbBuilder::sharedStrings(std::vector<std::string> strings) {
    strings_ = std::move(strings);
    return *this;
}

XlsbBuilder& XlsbBuilder::sharedStringRecords(std::string records) {
    stringRecords_ = std::move(records);
    return *this;
}

XlsbBuilder& XlsbBuilder::stored() {
    deflate_ = false;
    return *this;
}

XlsbBuilder& XlsbBuilder::sheet(std::string name, std::string records, bool related) {
    sheets_.push_back({std::move(name), std::move(records), related});
    return *this;
}

std::string XlsbBuilder::bytes() const {
    const std::string relType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    std::string workbook = record(131, "");  // BrtBeginBook
    std::string rels = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    ZipBuilder zip;
    zip.add("[Content_Types].xml",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
            "<Override PartName=\"/xl/workbook.bin\" ContentType=\"application/vnd.ms-excel.sheet.binary.macroEnabled.main\"/></Types>");
    for (std::size_t i = 0; i < sheets_.size(); ++i) {
        const std::string id = "rId" + std::to_string(i + 1);
        const std::string part = "worksheets/sheet" + std::to_string(i + 1) + ".bin";
        workbook += record(156, u32(0) + u32(static_cast<std::uint32_t>(i + 1)) + wideString(id) + wideString(sheets_[i].name));
        if (sheets_[i].related)
            rels += "<Relationship Id=\"" + id + "\" Type=\"" + relType + "worksheet\" Target=\"" + part + "\"/>";
        zip.add("xl/" + part, record(129, "") + record(145, "") + sheets_[i].records + record(146, "") + record(130, ""), deflate_);
    }
    if (!stringRecords_.empty()) {
        zip.add("xl/sharedStrings.bin", stringRecords_, deflate_);
        rels += "<Relationship Id=\"rIdS\" Type=\"" + relType + "sharedStrings\" Target=\"sharedStrings.bin\"/>";
    } else if (!strings_.empty()) {
        std::string sst = record(159, u32(static_cast<std::uint32_t>(strings_.size())) + u32(static_cast<std::uint32_t>(strings_.size())));
        for (const std::string& text : strings_) sst += record(19, std::string(1, '\0') + wideString(text));
        sst += record(160, "");
        zip.add("xl/sharedStrings.bin", sst, deflate_);
        rels += "<Relationship Id=\"rIdS\" Type=\"" + relType + "sharedStrings\" Target=\"sharedStrings.bin\"/>";
    }
    workbook += record(132, "");  // BrtEndBook
    rels += "</Relationships>";
    zip.add("xl/workbook.bin", workbook).add("xl/_rels/workbook.bin.rels", rels);
    return zip.bytes();
}

std::string xlsbWithEmptySharedStrings(std::size_t count) {
    const std::string empty = XlsbBuilder::record(19, std::string(1, '\0') + XlsbBuilder::wideString(""));
    std::string records;
    records.reserve(count * empty.size());
    for (std::size_t i = 0; i < count; ++i) records += empty;
    const auto last = static_cast<std::uint32_t>(count - 1);
    return XlsbBuilder()
        .stored()
        .sharedStringRecords(std::move(records))
        .sheet("Sheet1", XlsbBuilder::rowHeader(0) + XlsbBuilder::cellString(0, "after the strings") +
                             XlsbBuilder::cellSharedString(1, last) + XlsbBuilder::cellString(2, "last cell"))
        .bytes();
}

std::string xlsbWithOneSharedStringInEveryCell(std::size_t characters, std::size_t cells) {
    std::string records;
    records.reserve(cells * 14 + cells / 16 * 19);
    for (std::size_t i = 0; i < cells; ++i) {
        if (i % 16 == 0) records += XlsbBuilder::rowHeader(static_cast<std::uint32_t>(i / 16));
        records += XlsbBuilder::cellSharedString(static_cast<std::uint32_t>(i % 16), 0);
    }
    return XlsbBuilder()
        .stored()
        .sharedStringRecords(XlsbBuilder::record(19, std::string(1, '\0') + XlsbBuilder::wideString(std::string(characters, 'x'))))
        .sheet("Sheet1", std::move(records))
        .bytes();
}

}  // namespace zeph::testing
