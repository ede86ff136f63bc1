#pragma once
// A workbook's shared strings end to end with the end of each: millions of empty strings cost
// four bytes each, not a string object each, and a cell reads its string in place.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dlp/extract/LimitReached.h"

namespace qorv::extract {

class SharedStrings {
public:
    void reserve(std::size_t count) { ends_.reserve(count); }
    void add(std::string_view text) {
        if (text.size() > UINT32_MAX - text_.size()) throw FileLimitReached("shared string bytes", UINT32_MAX);
        text_ += text;
        ends_.push_back(static_cast<std::uint32_t>(text_.size()));
    }
    std::size_t size() const { return ends_.size(); }
    std::string_view operator[](std::size_t index) const {
        const std::uint32_t begin = index == 0 ? 0 : ends_[index - 1];
        return std::string_view(text_).substr(begin, ends_[index] - begin);
    }

private:
    std::string text_;
    std::vector<std::uint32_t> ends_;
};

}  // namespace qorv::extract
