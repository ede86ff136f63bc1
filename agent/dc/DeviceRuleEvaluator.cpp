/*
 * Turns a device, a policy document and the actions set for its module into one action, plus the
 * rule that gave it. The public functions for device kinds only pick a DeviceKind and hand over to
 * decide, which runs the steps in a fixed order: gateOpen, the port block where the kind has one,
 * the global action, then applyExceptions. The result and the error text travel by reference
 * through these steps, and each step may overwrite what an earlier one left. applyExceptions has
 * two routes, the compiled index of the published policy or a walk of the document's own list. The
 * action for a USB port itself uses the gate alone.
 */
#include "dc/DeviceRuleEvaluator.h"

#include <exception>

#include "coreUtility/BaseUtility.h"
#include "coreUtility/ExceptionText.h"
#include "dc/DeviceClassificationMatcher.h"
#include "dc/ExceptionIndex.h"
#include "dc/PolicyJsonPath.h"
#include "dc/ScheduleClassificationEvaluator.h"

namespace qorv::dc_evaluator {

namespace {

using nlohmann::json;
using qorv::dc::objectMember;

// Everything in which one kind differs from another inside decide, apart from the port step, which
// the caller chooses by passing a port action or null.
struct DeviceKind {
    const char* functionName;  // names the member in its error text
    const char* kindKey;       // the kind's section in the policy entry
};

// The section keys below also stand in kKindKeys of ExceptionIndex.cpp. A key missing there gets
// no compiled index, so its exceptions would be walked on each decision.
constexpr DeviceKind kUsbStg{"getActionForUsbStg", "usb_storage_device"};
constexpr DeviceKind kPortable{"getActionForPortable", "portable_device"};
constexpr DeviceKind kWebcam{"getActionForWebcam", "webcam"};
constexpr DeviceKind kPrinter{"getActionForPrinter", "local_printer"};
constexpr DeviceKind kBluetooth{"getActionForBluetooth", "bluetooth"};
constexpr DeviceKind kWifi{"getActionForWifi", "wifi"};
constexpr DeviceKind kNetworkShare{"getActionForNetworkShare", "network_share"};
constexpr DeviceKind kCdDvd{"getActionForCdDvd", "cd_dvd"};
constexpr DeviceKind kSerialPort{"getActionForSerialPort", "serial_port"};

// Returns a pointer into `document`, so it is valid only as long as the document is; null when the
// section or the policy id is absent.
const json* policyEntry(const json& document, const std::string& policyId) {
    const json* section = objectMember(document, "DEVICE_CONTROL_POLICY");
    return section ? objectMember(*section, policyId) : nullptr;
}

// Steps shared by every member: the rule text from `policy_id`, then the schedule gate. False
// when the gate is closed (the result is then final).
bool gateOpen(const json& document, const std::string& policyId, ACTION_WITH_OTHER_INFO& result, std::string& error) {
    // Set before anything can fail, so a closed gate or an entry without a text "policy_id" still
    // leaves a rule name. A fitting exception or a blocked port replaces it later.
    result.matchedRule = "Global";
    if (const json* entry = policyEntry(document, policyId)) {
        const json* name = objectMember(*entry, "policy_id");
        if (name != nullptr && name->is_string()) result.matchedRule = name->get<std::string>();
    }
    // Whatever message the schedule evaluation wrote is replaced by the fixed text when the gate
    // is closed; when it is open, the message stays as it is.
    if (!qorv::scd::ScheduleClassificationEvaluator::getInstance().evaluateDcSchedule(document, policyId, error)) {
        error = "Schedule is not in range";
        return false;
    }
    return true;
}

// An exception's action text: a JSON text as it is, anything else as its compact JSON.
ACTION_TO_APPLY exceptionAction(const json& exception) {
    const json* action = objectMember(exception, "action");
    // A missing action is parsed just like an explicit JSON null, whose compact form is also the
    // text null.
    if (action == nullptr) return BaseUtility::parseActionStr("null");
    // dump() on a text would keep the JSON quotes, so block would reach the parser as "block" with
    // its quotes; get gives the bare word. A number such as 5 becomes the text 5.
    return BaseUtility::parseActionStr(action->is_string() ? action->get<std::string>() : action->dump());
}

// Marks a message no evaluation wrote.
constexpr const char* kUnwritten = "\x01";

// The exceptions an index offers for the device, in key order; the first that fits decides. When
// none does, `error` is left as the walk of every exception leaves it: the message of the last
// exception whose evaluation wrote one.
void applyIndexedExceptions(const ExceptionIndex& index, const json& document, const qorv::dc::ZephUsbShapedDevice& device,
                            ACTION_WITH_OTHER_INFO& result, std::string& error) {
    const auto& entries = index.entries();
    // Each position leads to an entry with a classification id, because the index files only such
    // entries in its lists; that is why the id is dereferenced here without a check.
    for (const std::uint32_t position : index.candidates(device)) {
        const ExceptionIndex::Entry& entry = entries[position];
        // The matcher writes into a copy, so the message of a candidate that does not fit never
        // reaches `error`. The copy is taken over only when the exception decides.
        std::string message = error;
        if (!qorv::dc::evaluate_device_classificn_id(*entry.classificationId, document, &device, message)) continue;
        try {
            // The action is parsed before the rule name is set: if parsing throws, both fields
            // keep their earlier values and the next candidate is tried.
            result.action = exceptionAction(*entry.exception);
            result.matchedRule = "ExceptionId:" + *entry.key;
            error = std::move(message);
            return;
        } catch (...) {
            // One broken exception entry is skipped; the others still count.
        }
    }
    // Going backwards, the first message met is the one a forward walk would have written last, so
    // the loop can stop there. With five exceptions of which the second and fourth write messages,
    // it evaluates the fifth and the fourth and returns the fourth's text.
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        if (entry->classificationId == nullptr) continue;
        // A marker instead of an empty text tells an evaluation that wrote nothing from one that
        // wrote an empty message.
        std::string message = kUnwritten;
        // The answer is ignored: the candidates have already shown that none fits, and this call
        // is made only for its message.
        qorv::dc::evaluate_device_classificn_id(*entry->classificationId, document, &device, message);
        if (message != kUnwritten) {
            error = std::move(message);
            return;
        }
    }
}

// The exceptions of the kind, in ascending key order; the first that fits the device decides.
void applyExceptions(const DeviceKind& kind, const json& document, const ZephDeviceBase* device,
                     const std::string& policyId, ACTION_WITH_OTHER_INFO& result, std::string& error) {
    const json* entry = policyEntry(document, policyId);
    const json* section = entry ? objectMember(*entry, kind.kindKey) : nullptr;
    const json* exceptions = section ? objectMember(*section, "exceptions") : nullptr;
    if (exceptions == nullptr || !exceptions->is_object()) {
        // Only the message changes here; the result keeps the global action and the rule name that
        // decide and gateOpen have set.
        error = std::string("json doesn't contain valid exception object for device type '") + kind.kindKey + "'";
        return;
    }
    // The policy in force has its lists compiled; another document is walked.
    const auto compiled = publishedDevicePolicy();
    // `compiled` is held until this function returns, which keeps the index alive even if another
    // policy is published meanwhile. isFor compares addresses, so an equal copy of the document
    // does not count and is walked.
    const ExceptionIndex* index = compiled && compiled->isFor(document) ? compiled->find(policyId, kind.kindKey) : nullptr;
    // A null device, or one whose type indexedDevice does not cover, takes the walk below even
    // when an index exists.
    if (const auto* indexed = indexedDevice(device); index != nullptr && indexed != nullptr) {
        applyIndexedExceptions(*index, document, *indexed, result, error);
        return;
    }
    // The keys are ordered as text, not as numbers: "10" is tried before "9", and if both fit,
    // "10" decides.
    for (const auto& [key, exception] : exceptions->items()) {
        try {
            const json* classificationId = objectMember(exception, "device_classification_id");
            if (classificationId == nullptr) continue;
            // An id that is not a text makes get throw, and the catch below skips the exception.
            // `error` is passed on directly, so the last message written by any evaluation remains
            // after the walk.
            if (!qorv::dc::evaluate_device_classificn_id(classificationId->get<std::string>(), document, device, error)) {
                continue;
            }
            result.action = exceptionAction(exception);
            result.matchedRule = "ExceptionId:" + key;
            return;
        } catch (...) {
            // One broken exception entry is skipped; the others still count.
        }
    }
}

// Runs the steps for one kind. A null `usbPortAction` means that the kind has no port step.
// Exceptions thrown on the way become the error text, and the result is returned as far as it had
// been filled.
ACTION_WITH_OTHER_INFO decide(const DeviceKind& kind, const json& document, const ZephDeviceBase* device,
                              const std::string& policyId, ACTION_TO_APPLY globalAction,
                              const ACTION_TO_APPLY* usbPortAction, std::string& error) {
    ACTION_WITH_OTHER_INFO result;
    try {
        if (!gateOpen(document, policyId, result, error)) return result;
        // A blocked port outranks both the global action and the exceptions, which are not looked
        // at. Any other port action has no influence here.
        if (usbPortAction != nullptr && *usbPortAction == ACTION_BLOCK) {
            result.action = ACTION_BLOCK;
            result.matchedRule = "Usb port is blocked";
            return result;
        }
        // Set before the exceptions are tried, so it stands when none fits and also when trying
        // them throws.
        result.action = globalAction;
        applyExceptions(kind, document, device, policyId, result, error);
    } catch (const std::exception& e) {
        // The text replaces any earlier message. A throw inside the gate leaves the action unset
        // by this function, while one inside the exceptions step leaves the global action in
        // place.
        error = coreUtility::exceptionInFunc(kind.functionName, __LINE__, e.what());
    } catch (...) {
        error = coreUtility::exceptionInFunc(kind.functionName, __LINE__, "unknown exception");
    }
    return result;
}

}  // namespace

// The port action is a by-value parameter, so the address passed to decide stays valid for the
// whole call.
ACTION_WITH_OTHER_INFO getActionForUsbStg(const json& document, const ZephDeviceBase* device,
                                          const std::string& policyId, ACTION_TO_APPLY globalAction,
                                          ACTION_TO_APPLY usbPortAction, std::string& error) {
    return decide(kUsbStg, document, device, policyId, globalAction, &usbPortAction, error);
}

ACTION_WITH_OTHER_INFO getActionForPortable(const json& document, const ZephDeviceBase* device,
                                            const std::string& policyId, ACTION_TO_APPLY globalAction,
                                            ACTION_TO_APPLY usbPortAction, std::string& error) {
    return decide(kPortable, document, device, policyId, globalAction, &usbPortAction, error);
}

// The null port action makes decide skip the port step, as it does for the kinds that follow.
ACTION_WITH_OTHER_INFO getActionForWebcam(const json& document, const ZephDeviceBase* device,
                                          const std::string& policyId, ACTION_TO_APPLY globalAction,
                                          std::string& error) {
    return decide(kWebcam, document, device, policyId, globalAction, nullptr, error);
}

ACTION_WITH_OTHER_INFO getActionForPrinter(const json& document, const ZephDeviceBase* device,
                                           const std::string& policyId, ACTION_TO_APPLY globalAction,
                                           std::string& error) {
    return decide(kPrinter, document, device, policyId, globalAction, nullptr, error);
}

ACTION_WITH_OTHER_INFO getActionForBluetooth(const json& document, const ZephDeviceBase* device,
                                             const std::string& policyId, ACTION_TO_APPLY globalAction,
                                             std::string& error) {
    return decide(kBluetooth, document, device, policyId, globalAction, nullptr, error);
}

ACTION_WITH_OTHER_INFO getActionForWifi(const json& document, const ZephDeviceBase* device,
                                        const std::string& policyId, ACTION_TO_APPLY globalAction,
                                        std::string& error) {
    return decide(kWifi, document, device, policyId, globalAction, nullptr, error);
}

ACTION_WITH_OTHER_INFO getActionForNetworkShare(const json& document, const ZephDeviceBase* device,
                                                const std::string& policyId, ACTION_TO_APPLY globalAction,
                                                std::string& error) {
    return decide(kNetworkShare, document, device, policyId, globalAction, nullptr, error);
}

ACTION_WITH_OTHER_INFO getActionForCdDvd(const json& document, const ZephDeviceBase* device,
                                         const std::string& policyId, ACTION_TO_APPLY globalAction,
                                         std::string& error) {
    return decide(kCdDvd, document, device, policyId, globalAction, nullptr, error);
}

ACTION_WITH_OTHER_INFO getActionForSerialPort(const json& document, const ZephDeviceBase* device,
                                              const std::string& policyId, ACTION_TO_APPLY globalAction,
                                              std::string& error) {
    return decide(kSerialPort, document, device, policyId, globalAction, nullptr, error);
}

// With the gate closed, `action` is not applied and the result keeps its initial action, though
// the rule name is already filled in.
ACTION_WITH_OTHER_INFO getActionForUsbPort(const json& document, const std::string& policyId, ACTION_TO_APPLY action,
                                           std::string& error) {
    ACTION_WITH_OTHER_INFO result;
    try {
        if (gateOpen(document, policyId, result, error)) result.action = action;
    } catch (const std::exception& e) {
        error = coreUtility::exceptionInFunc("getActionForUsbPort", __LINE__, e.what());
    }
    return result;
}

}  // namespace qorv::dc_evaluator
