#include "dlp/extract/XlsbRecords.h"

#include <cstring>

#include "dlp/extract/LegacyText.h"

namespace qorv::extract {

std::optional<std::uint32_t> XlsbRecordReader::field(std::size_t maxBytes) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < maxBytes; ++i) {
        if (at_ >= part_.size()) return std::nullopt;
        const auto byte = static_cast<unsigned char>(part_[at_++]);
        value |= static_cast<std::uint32_t>(byte & 0x7F) << (7 * i);
        if ((byte & 0x80) == 0) return value;
    }
    return std::nullopt;
}

std::optional<XlsbRecord> XlsbRecordReader::next() {
    if (!error_.empty() || at_ >= part_.size()) return std::nullopt;
    const std::size_t start = at_;
    const auto type = field(2);
    if (!type) {
        error_ = "bad record type at offset " + std::to_string(start);
        return std::nullopt;
    }
    const auto size = field(4);
    if (!size) {
        error_ = "bad record size at offset " + std::to_string(start);
        return std::nullopt;
    }
    if (*size > part_.size() - at_) {
        error_ = "record at offset " + std::to_string(start) + " runs past the end of its part";
        return std::nullopt;
    }
    XlsbRecord record{*type, part_.substr(at_, *size)};
    at_ += *size;
    return record;
}

std::optional<std::uint32_t> XlsbFields::u32() {
    if (body_.size() - at_ < 4) return std::nullopt;
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(body_[at_ + static_cast<std::size_t>(i)]);
    at_ += 4;
    return value;
}

std::optional<std::uint8_t> XlsbFields::u8() {
    if (at_ >= body_.size()) return std::nullopt;
    return static_cast<std::uint8_t>(body_[at_++]);
}

std::optional<double> XlsbFields::f64() {
    if (body_.size() - at_ < 8) return std::nullopt;
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | static_cast<unsigned char>(body_[at_ + static_cast<std::size_t>(i)]);
    at_ += 8;
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

bool XlsbFields::skip(std::size_t count) {
    if (body_.size() - at_ < count) return false;
    at_ += count;
    return true;
}

std::optional<std::string> XlsbFields::wideString(bool nullable) {
    const auto count = u32();
    if (!count) return std::nullopt;
    if (nullable && *count == 0xFFFFFFFF) return std::string();
    if (*count > (body_.size() - at_) / 2) return std::nullopt;
    const std::string_view units = body_.substr(at_, std::size_t{*count} * 2);
    at_ += units.size();
    // Decoded here rather than through iconv: opening a converter per cell string dominated the reading.
    std::u16string text;
    appendUtf16Le(text, units);
    return utf8Of(text);
}

double rkValue(std::uint32_t rk) {
    double value = 0;
    if (rk & 0x2) {
        value = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
    } else {
        const std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32;
        std::memcpy(&value, &bits, sizeof value);
    }
    return (rk & 0x1) ? value / 100 : value;
}

}  // namespace qorv::extract
