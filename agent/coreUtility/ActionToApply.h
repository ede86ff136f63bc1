#pragma once
// The verdict of every policy decision (device control, data-loss prevention, application
// control, the Endpoint Security answers), and a device decision together with the rule that
// made it. Every area prints verdicts through `actionName`, so log lines name them alike.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

enum ACTION_TO_APPLY : std::int32_t {
    ACTION_NONE = 0,
    ACTION_BLOCK = 1,
    ACTION_ALLOW = 2,
    ACTION_READ_ONLY = 3,
    ALLOW_AND_MONITOR = 4,  // no action word produces it
};

// The enumerator name of a verdict as log lines print it; empty outside the enumeration.
std::string_view actionName(int action) noexcept;

// One device decision, passed by value. The two flags are reserved: producers leave them false
// and nobody reads them.
struct ACTION_WITH_OTHER_INFO {
    ACTION_TO_APPLY action = ACTION_NONE;
    bool reservedFlag1 = false;
    bool reservedFlag2 = false;
    std::string matchedRule = "NA";  // "Global", a policy id, "ExceptionId:<key>", ...; for logs

    ACTION_WITH_OTHER_INFO() = default;
    ACTION_WITH_OTHER_INFO(const ACTION_WITH_OTHER_INFO&) = default;
    ACTION_WITH_OTHER_INFO& operator=(const ACTION_WITH_OTHER_INFO&) = default;
    ACTION_WITH_OTHER_INFO(ACTION_WITH_OTHER_INFO&&) noexcept = default;
    ACTION_WITH_OTHER_INFO& operator=(ACTION_WITH_OTHER_INFO&& other) noexcept {
        action = other.action;
        reservedFlag1 = other.reservedFlag1;
        reservedFlag2 = other.reservedFlag2;
        matchedRule = std::move(other.matchedRule);
        return *this;
    }
};
