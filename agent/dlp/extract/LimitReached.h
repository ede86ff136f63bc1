#pragma once
// Thrown when a limit is hit while reading. An entry limit skips the entry; a file limit ends
// the file. Either way the reader keeps the text written so far and the message becomes a warning.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace qorv::extract {

class LimitReached : public std::runtime_error {
public:
    LimitReached(const std::string& limitName, std::uint64_t value)
        : std::runtime_error("limit reached: " + limitName + " (" + std::to_string(value) + ")") {}
};

class EntryLimitReached : public LimitReached {
    using LimitReached::LimitReached;
};

class FileLimitReached : public LimitReached {
    using LimitReached::LimitReached;
};

}  // namespace qorv::extract
