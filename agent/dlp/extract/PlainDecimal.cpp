#include "dlp/extract/PlainDecimal.h"

#include <charconv>
#include <cmath>
#include <string>

namespace qorv::extract {

std::string plainDecimal(std::string_view stored) {
    double value = 0;
    const char* first = stored.data();
    const char* last = stored.data() + stored.size();
    while (first < last && *first == ' ') ++first;
    if (first < last && *first == '+') ++first;
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last || !std::isfinite(value)) return std::string(stored);
    if (value == 0) return "0";
    char buffer[400];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (written.ec != std::errc()) return std::string(stored);
    return std::string(buffer, written.ptr);
}

}  // namespace qorv::extract
