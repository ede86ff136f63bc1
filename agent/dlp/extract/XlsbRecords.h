#pragma once
// The record stream of an XLSB part: a type of 1-2 bytes and a size of 1-4 bytes, 7 bits each,
// then the record's body. Records never reach past their part.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qorv::extract {

struct XlsbRecord {
    std::uint32_t type = 0;
    std::string_view body;
};

class XlsbRecordReader {
public:
    explicit XlsbRecordReader(std::string_view part) : part_(part) {}

    // The next record; nothing at the end of the part or at a broken header, after which
    // `error()` says why and no record follows.
    std::optional<XlsbRecord> next();
    const std::string& error() const { return error_; }

private:
    std::optional<std::uint32_t> field(std::size_t maxBytes);

    std::string_view part_;
    std::size_t at_ = 0;
    std::string error_;
};

// Reads the fields of one record body in order; every read is checked against its end.
class XlsbFields {
public:
    explicit XlsbFields(std::string_view body) : body_(body) {}

    std::optional<std::uint32_t> u32();
    std::optional<std::uint8_t> u8();
    std::optional<double> f64();
    bool skip(std::size_t count);
    // An XLWideString (32-bit character count, UTF-16LE) as UTF-8; nothing when it does not fit
    // in the record. A nullable one may be null (count 0xFFFFFFFF), given as empty.
    std::optional<std::string> wideString(bool nullable = false);

private:
    std::string_view body_;
    std::size_t at_ = 0;
};

// The value of an RK number: a 30-bit integer or the high bits of a double, maybe divided by 100.
double rkValue(std::uint32_t rk);

}  // namespace qorv::extract
