#include "GlobalPolicyEvaluator.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace qorv::g_evaluator {
namespace {

// The section GLOBAL_POLICIES.<name> when both are objects; null otherwise, with `error` set.
const nlohmann::json* globalSection(const nlohmann::json& document, const char* name, const char* reader,
                                    std::string& error) {
    const auto globals = document.is_object() ? document.find("GLOBAL_POLICIES") : document.end();
    if (!document.is_object() || globals == document.end() || !globals->is_object()) {
        error = std::string(reader) + ": 'GLOBAL_POLICIES' missing or not an object";
        return nullptr;
    }
    const auto section = globals->find(name);
    if (section == globals->end() || !section->is_object()) {
        error = std::string(reader) + ": '" + name + "' missing or not an object";
        return nullptr;
    }
    return &*section;
}

// Base-10 integer at the start of `text` after blanks, with an optional sign; trailing text is
// ignored ("15 min" is 15).
bool parseScrIdleTime(const std::string& text, int& minutes, std::string& error) {
    const char* start = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(start, &end, 10);
    if (end == start) {
        error = "parseScrIdleTime: non-numeric value='" + text + "'";
        return false;
    }
    if (errno == ERANGE || value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
        error = "parseScrIdleTime: value out of int range='" + text + "'";
        return false;
    }
    if (value < 0) {
        error = "parseScrIdleTime: negative value not allowed, got=" + text;
        return false;
    }
    minutes = static_cast<int>(value);
    return true;
}

}  // namespace

bool getScrIdleTime(nlohmann::json document, int& minutes, std::string& error) {
    minutes = -1;
    const nlohmann::json* policy = globalSection(document, "SCREEN_LOCK_POLICY", "getScrIdleTime", error);
    if (policy == nullptr) return false;
    const auto value = policy->find("scr_idle_time_mins");
    if (value == policy->end()) {
        error = "getScrIdleTime: 'scr_idle_time_mins' key missing";
        return false;
    }
    std::string text;
    if (value->is_string()) {
        text = value->get<std::string>();
    } else if (value->is_number_unsigned()) {
        text = std::to_string(static_cast<std::int32_t>(value->get<std::uint64_t>()));
    } else if (value->is_number_integer()) {
        text = std::to_string(static_cast<std::int32_t>(value->get<std::int64_t>()));
    } else {
        error = "getScrIdleTime: 'scr_idle_time_mins' is neither string nor integer";
        return false;
    }
    return parseScrIdleTime(text, minutes, error);
}

bool getDiskEncrytion(nlohmann::json document, bool& enabled, std::string& error) {
    const nlohmann::json* policy = globalSection(document, "DISK_ENCRYPTION_POLICY", "getDiskEncrytion", error);
    if (policy == nullptr) return false;
    const auto value = policy->find("enabled");
    if (value == policy->end()) {
        error = "getDiskEncrytion: 'enabled' key missing";
        return false;
    }
    if (!value->is_boolean()) {
        error = "getDiskEncrytion: 'enabled' is not a boolean";
        return false;
    }
    enabled = value->get<bool>();
    return true;
}

}  // namespace qorv::g_evaluator
