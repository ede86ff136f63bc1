#pragma once
// Names of a process's code-signing flags, as the verbose dump and the process tables print them.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/es/EsTypes.h"

struct CSFlag {
    std::string_view name;
    std::uint32_t value;
};

// In printing order. CS_ALLOWED_MACHO is a mask of several single flags and sits after them,
// so it is named after the flags it covers.
inline constexpr std::array<CSFlag, 28> g_csFlags{{
    {"CS_VALID", CS_VALID},
    {"CS_ADHOC", CS_ADHOC},
    {"CS_GET_TASK_ALLOW", CS_GET_TASK_ALLOW},
    {"CS_INSTALLER", CS_INSTALLER},
    {"CS_FORCED_LV", CS_FORCED_LV},
    {"CS_INVALID_ALLOWED", CS_INVALID_ALLOWED},
    {"CS_HARD", CS_HARD},
    {"CS_KILL", CS_KILL},
    {"CS_CHECK_EXPIRATION", CS_CHECK_EXPIRATION},
    {"CS_RESTRICT", CS_RESTRICT},
    {"CS_ENFORCEMENT", CS_ENFORCEMENT},
    {"CS_REQUIRE_LV", CS_REQUIRE_LV},
    {"CS_ENTITLEMENTS_VALIDATED", CS_ENTITLEMENTS_VALIDATED},
    {"CS_NVRAM_UNRESTRICTED", CS_NVRAM_UNRESTRICTED},
    {"CS_RUNTIME", CS_RUNTIME},
    {"CS_LINKER_SIGNED", CS_LINKER_SIGNED},
    {"CS_ALLOWED_MACHO", CS_ALLOWED_MACHO},
    {"CS_EXEC_SET_HARD", CS_EXEC_SET_HARD},
    {"CS_EXEC_SET_KILL", CS_EXEC_SET_KILL},
    {"CS_EXEC_SET_ENFORCEMENT", CS_EXEC_SET_ENFORCEMENT},
    {"CS_EXEC_INHERIT_SIP", CS_EXEC_INHERIT_SIP},
    {"CS_KILLED", CS_KILLED},
    {"CS_DYLD_PLATFORM", CS_DYLD_PLATFORM},
    {"CS_PLATFORM_BINARY", CS_PLATFORM_BINARY},
    {"CS_PLATFORM_PATH", CS_PLATFORM_PATH},
    {"CS_DEBUGGED", CS_DEBUGGED},
    {"CS_SIGNED", CS_SIGNED},
    {"CS_DEV_CODE", CS_DEV_CODE},
}};

// Names of every flag whose whole mask is set, in table order, joined by ","; empty for none.
std::string codesigning_flags_str(std::uint32_t flags);
