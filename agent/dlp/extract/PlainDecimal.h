#pragma once
// Spreadsheet numbers as plain decimals: never in exponent form, so a 16-digit integral value
// (a card number typed as a number) keeps its 16 digits.

#include <string>
#include <string_view>

namespace qorv::extract {

// `stored` as a plain decimal; unchanged when it is no finite number.
std::string plainDecimal(std::string_view stored);

}  // namespace qorv::extract
