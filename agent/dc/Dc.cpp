/*
 * Turns the policy document into the two things the modules enforce by: the id of the policy in
 * force, shared by all modules, and each module's own global action. parseJsonForDcPolicyId has to
 * run first, because readGlobalAction looks its section up under the stored id. A missing section
 * or a caught exception ends as allow, and such exceptions are logged and reported rather than
 * passed to the caller. The id is guarded by a mutex, while the action is atomic.
 */
#include "dc/Dc.h"

#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <stdexcept>

#include "coreUtility/ActionWords.h"
#include "coreUtility/ExceptionText.h"
#include "log.h"
#include "notifier.h"

namespace {

// Swapped whole under the lock; readers on other threads take a copy.
std::mutex& policyIdMutex() {
    static std::mutex mutex;
    return mutex;
}
// Touch the text only with policyIdMutex held. Both are function-local statics, built at first
// use, so start-up order between files does not matter.
std::string& policyId() {
    static std::string id;
    return id;
}

// A number is taken as it stands (5 stays 5) when it is a whole number an action can hold; any
// other number is refused like a malformed policy rather than converted with undefined results.
int actionFromNumber(const nlohmann::json& action) {
    constexpr double kLowest = std::numeric_limits<std::int32_t>::min();
    constexpr double kHighest = std::numeric_limits<std::int32_t>::max();
    // Tested first because is_number_integer is also true for unsigned values. The comparison is
    // made unsigned, so 3000000000 is refused instead of wrapping to a negative action.
    if (action.is_number_unsigned()) {
        const auto value = action.get<std::uint64_t>();
        if (value <= static_cast<std::uint64_t>(kHighest)) return static_cast<int>(value);
    } else if (action.is_number_integer()) {
        const auto value = action.get<std::int64_t>();
        if (value >= kLowest && value <= kHighest) return static_cast<int>(value);
    } else {
        const double value = action.get<double>();
        // 5.0 gives 5, while 5.5 fails the trunc test. The range is checked before the cast, which
        // is undefined for a value int cannot hold.
        if (std::isfinite(value) && std::trunc(value) == value && value >= kLowest && value <= kHighest) {
            return static_cast<int>(value);
        }
    }
    throw std::out_of_range("action is not a whole number in range: " + action.dump());
}

int actionFromJson(const nlohmann::json& action) {
    if (action.is_string()) return coreUtility::parseActionStr(action.get<std::string>());
    if (action.is_number()) return actionFromNumber(action);
    // An action of another type, such as null or true, still counts as read and means allow; no
    // exception is raised for it.
    return ACTION_ALLOW;
}

}  // namespace

Dc::Dc(std::string name) : name_(std::move(name)) { LOG_INFO(LOGGER, "[DC][{}] module constructed", name_); }

Dc::~Dc() { LOG_INFO(LOGGER, "[DC][{}] module destructed", name_); }

void Dc::parseJsonForDcPolicyId(const nlohmann::json& document) {
    std::string id = "NA";
    try {
        const auto policies = document.find("DEVICE_CONTROL_POLICY");
        if (document.is_object() && policies != document.end() && policies->is_object() && !policies->empty()) {
            id = policies->begin().key();  // keys are kept sorted, so the smallest wins
        }
    } catch (const std::exception& e) {
        const std::string text = ZEPH_EXCEPTION_TEXT(e.what());
        LOG_ERROR(LOGGER_DC, "DC: [{}]", text);
        notifier::notifyToSentry(text);
    }
    {
        std::lock_guard lock(policyIdMutex());
        // The old text now sits in the local and is freed after the lock is released.
        policyId().swap(id);
    }
    // Takes the same non-recursive mutex again, so this has to stay outside the block above.
    LOG_INFO(LOGGER_DC, "dcPolicyId: [{}]", getDcPolicyId());
}

std::string Dc::getDcPolicyId() {
    std::lock_guard lock(policyIdMutex());
    return policyId();
}

bool Dc::readGlobalAction(const nlohmann::json& document, std::string_view policyKey, std::string_view errorLabel) {
    int action = ACTION_ALLOW;
    bool actionRead = false;
    std::string failure;
    try {
        const std::string id = getDcPolicyId();
        const std::string key(policyKey);
        if (document.is_object() && document.contains("DEVICE_CONTROL_POLICY")) {
            const auto& policies = document.at("DEVICE_CONTROL_POLICY");
            if (policies.is_object() && policies.contains(id)) {
                const auto& policy = policies.at(id);
                if (policy.is_object() && policy.contains(key)) {
                    const auto& section = policy.at(key);
                    if (section.is_object() && section.contains("action")) {
                        action = actionFromJson(section.at("action"));
                        actionRead = true;
                    }
                }
            }
        }
    } catch (const std::exception& e) {
        action = ACTION_ALLOW;
        actionRead = false;
        failure = coreUtility::exceptionInFunc("parseJsonForGlobalAction", __LINE__, e.what());
    }
    // Stored once, so a reader sees the old or the new action, never an intermediate default.
    globalAction_.store(action);
    if (!failure.empty()) {
        LOG_ERROR(LOGGER_DC, "{} Exception: [{}]", errorLabel, failure);
        notifier::notifyToSentry(failure);
    }
    return actionRead;
}
