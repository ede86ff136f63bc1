#include "selfProtection/ProtectedOp.h"

#include <array>

const char* protectedOpName(ProtectedOp op) {
    static constexpr std::array<const char*, 15> kNames{
        "delete", "rename", "modify", "truncate", "clone",  "exchangedata", "setattr", "chmod",
        "chown",  "setacl", "link",   "create",   "setxattr", "exec",       "unload",
    };
    const int value = static_cast<int>(op);
    if (value < 0 || value >= static_cast<int>(kNames.size())) return "modify";
    return kNames[static_cast<std::size_t>(value)];
}
