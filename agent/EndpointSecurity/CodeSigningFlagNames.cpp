#include "EndpointSecurity/CodeSigningFlagNames.h"

std::string codesigning_flags_str(std::uint32_t flags) {
    std::string names;
    for (const CSFlag& flag : g_csFlags) {
        if ((flags & flag.value) != flag.value) continue;
        if (!names.empty()) names += ',';
        names += flag.name;
    }
    return names;
}
