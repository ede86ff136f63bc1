/*
 * Turns raw Endpoint Security values into text for the verbose dump. The two name lookups share
 * one pattern: the numeric type indexes a constant table, and a value the table cannot name falls
 * back to a message carrying the number. The list function is built on the single-event lookup.
 * Nothing is kept between calls.
 */
#include "EndpointSecurity/EventDumpText.h"

#include <array>
#include <ctime>
#include <string_view>

#include <fmt/format.h>

namespace {

// Position is meaning: a name must sit at the index equal to its enum value (AUTH_EXEC at 0,
// NOTIFY_EXEC at 9), so an insertion in the middle shifts every name after it. A missing entry
// still compiles and leaves an empty name at the end.
constexpr std::array<std::string_view, ES_EVENT_TYPE_LAST> kEventTypeNames = {
    "AUTH_EXEC", "AUTH_OPEN", "AUTH_KEXTLOAD", "AUTH_MMAP", "AUTH_MPROTECT", "AUTH_MOUNT", "AUTH_RENAME",
    "AUTH_SIGNAL", "AUTH_UNLINK", "NOTIFY_EXEC", "NOTIFY_OPEN", "NOTIFY_FORK", "NOTIFY_CLOSE", "NOTIFY_CREATE",
    "NOTIFY_EXCHANGEDATA", "NOTIFY_EXIT", "NOTIFY_GET_TASK", "NOTIFY_KEXTLOAD", "NOTIFY_KEXTUNLOAD",
    "NOTIFY_LINK", "NOTIFY_MMAP", "NOTIFY_MPROTECT", "NOTIFY_MOUNT", "NOTIFY_UNMOUNT", "NOTIFY_IOKIT_OPEN",
    "NOTIFY_RENAME", "NOTIFY_SETATTRLIST", "NOTIFY_SETEXTATTR", "NOTIFY_SETFLAGS", "NOTIFY_SETMODE",
    "NOTIFY_SETOWNER", "NOTIFY_SIGNAL", "NOTIFY_UNLINK", "NOTIFY_WRITE", "AUTH_FILE_PROVIDER_MATERIALIZE",
    "NOTIFY_FILE_PROVIDER_MATERIALIZE", "AUTH_FILE_PROVIDER_UPDATE", "NOTIFY_FILE_PROVIDER_UPDATE",
    "AUTH_READLINK", "NOTIFY_READLINK", "AUTH_TRUNCATE", "NOTIFY_TRUNCATE", "AUTH_LINK", "NOTIFY_LOOKUP",
    "AUTH_CREATE", "AUTH_SETATTRLIST", "AUTH_SETEXTATTR", "AUTH_SETFLAGS", "AUTH_SETMODE", "AUTH_SETOWNER",
    "AUTH_CHDIR", "NOTIFY_CHDIR", "AUTH_GETATTRLIST", "NOTIFY_GETATTRLIST", "NOTIFY_STAT", "NOTIFY_ACCESS",
    "AUTH_CHROOT", "NOTIFY_CHROOT", "AUTH_UTIMES", "NOTIFY_UTIMES", "AUTH_CLONE", "NOTIFY_CLONE",
    "NOTIFY_FCNTL", "AUTH_GETEXTATTR", "NOTIFY_GETEXTATTR", "AUTH_LISTEXTATTR", "NOTIFY_LISTEXTATTR",
    "AUTH_READDIR", "NOTIFY_READDIR", "AUTH_DELETEEXTATTR", "NOTIFY_DELETEEXTATTR", "AUTH_FSGETPATH",
    "NOTIFY_FSGETPATH", "NOTIFY_DUP", "AUTH_SETTIME", "NOTIFY_SETTIME", "NOTIFY_UIPC_BIND", "AUTH_UIPC_BIND",
    "NOTIFY_UIPC_CONNECT", "AUTH_UIPC_CONNECT", "AUTH_EXCHANGEDATA", "AUTH_SETACL", "NOTIFY_SETACL",
    "NOTIFY_PTY_GRANT", "NOTIFY_PTY_CLOSE", "AUTH_PROC_CHECK", "NOTIFY_PROC_CHECK", "AUTH_GET_TASK",
    "AUTH_SEARCHFS", "NOTIFY_SEARCHFS", "AUTH_FCNTL", "AUTH_IOKIT_OPEN", "AUTH_PROC_SUSPEND_RESUME",
    "NOTIFY_PROC_SUSPEND_RESUME", "NOTIFY_CS_INVALIDATED", "NOTIFY_GET_TASK_NAME", "NOTIFY_TRACE",
    "NOTIFY_REMOTE_THREAD_CREATE", "AUTH_REMOUNT", "NOTIFY_REMOUNT", "AUTH_GET_TASK_READ",
    "NOTIFY_GET_TASK_READ", "NOTIFY_GET_TASK_INSPECT", "NOTIFY_SETUID", "NOTIFY_SETGID", "NOTIFY_SETEUID",
    "NOTIFY_SETEGID", "NOTIFY_SETREUID", "NOTIFY_SETREGID",
};

// Descriptor types 0 to 9; 8 has no name.
constexpr std::array<std::string_view, 10> kFdTypeNames = {
    "PROX_FDTYPE_ATALK", "PROX_FDTYPE_VNODE",  "PROX_FDTYPE_SOCKET",    "PROX_FDTYPE_PSHM", "PROX_FDTYPE_PSEM",
    "PROX_FDTYPE_KQUEUE", "PROX_FDTYPE_PIPE", "PROX_FDTYPE_FSEVENTS", "",                 "PROX_FDTYPE_NETPOLICY",
};

}  // namespace

std::string event_type_str(es_event_type_t type) {
    if (type < kEventTypeNames.size()) return std::string(kEventTypeNames[type]);
    return fmt::format("Unknown/Unsupported event type: {}", static_cast<std::uint32_t>(type));
}

std::string events_str(std::size_t count, const es_event_type_t* events) {
    std::string text;
    // A null array gives an empty string whatever the count says.
    for (std::size_t i = 0; events != nullptr && i < count; ++i) {
        if (i != 0) text += ", ";
        text += event_type_str(events[i]);
    }
    return text;
}

std::string fdtype_str(std::uint32_t type) {
    // Type 8 lies inside the table but has an empty name, so the bounds test alone would return an
    // empty text for it.
    if (type < kFdTypeNames.size() && !kFdTypeNames[type].empty()) return std::string(kFdTypeNames[type]);
    return fmt::format("Unknown/Unsupported fdtype: {}", type);
}

std::string formatted_date_str(std::int64_t secondsSince1970) {
    const auto seconds = static_cast<std::time_t>(secondsSince1970);
    std::tm local{};
    // The reentrant form fills this function's own struct instead of a shared static one. A time
    // it cannot convert gives an empty string.
    if (::localtime_r(&seconds, &local) == nullptr) return {};
    // Hours 0 and 12 both show as 12, and 15 becomes 3.
    const int hour12 = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
    // Months count from 0 and years from 1900, so a tm_year of 126 gives 2026 and then 26. The
    // second remainder keeps a negative year in range: -1 becomes 99.
    return fmt::format("{}/{}/{:02}, {}:{:02} {}", local.tm_mon + 1, local.tm_mday, ((local.tm_year + 1900) % 100 + 100) % 100, hour12,
                       local.tm_min, local.tm_hour < 12 ? "AM" : "PM");
}

std::string esstring_to_nsstring(es_string_token_t token) {
    if (token.length == 0 || token.data == nullptr) return {};
    // The explicit length means the token needs no terminating zero, and zero bytes inside it are
    // kept.
    return std::string(token.data, token.length);
}
