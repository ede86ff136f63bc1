#pragma once
// The content label of a classified file. The same integers are stored in the label database
// and written in the policy's content-classification lists, so they never change. Values 4 to 7
// combine the three single labels and have no names of their own.

#include <cstdint>

enum class DataLabel : std::int32_t {
    NONE = 0,       // nothing sensitive found, or not classified
    PII = 1,        // e-mail addresses, phone numbers
    FINANCIAL = 2,  // payment-card numbers
    CODEBASE = 3,   // source code
    // 4 PII + CODEBASE, 5 PII + FINANCIAL, 6 FINANCIAL + CODEBASE, 7 all three
};

constexpr std::int32_t toInt(DataLabel label) noexcept { return static_cast<std::int32_t>(label); }
