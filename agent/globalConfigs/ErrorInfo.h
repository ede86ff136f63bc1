#pragma once
// The outcome of a manifest file sync.

#include <cstdint>
#include <string>
#include <utility>

struct ERROR_INFO_T {
    std::string message;
    std::uint32_t code = 0;  // 1111111: the manifest was refused

    void set(unsigned newCode, std::string newMessage) {
        code = newCode;
        message = std::move(newMessage);
    }
};
