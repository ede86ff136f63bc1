/*
 * Decides whether a device fits a classification of the policy document.
 * evaluate_device_classificn_id finds the rule by id, picks the record class from the device's
 * kind and hands both to a matcher: four kinds share usbShapedRule, printers have one that looks
 * at the name alone. The group function runs that test over a list of ids until one fits. The
 * matchers first require equal kinds, then compare fields the rule gives. usbShapedRequirement
 * restates part of the same rule for an index, so it must change together with usbShapedRule.
 */
#include "dc/DeviceClassificationMatcher.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <locale>
#include <optional>
#include <string_view>

#include "coreUtility/ExceptionText.h"
#include "dc/NamePattern.h"
#include "coreUtility/HexDigit.h"
#include "dc/PolicyJsonPath.h"

namespace qorv::dc {

namespace {

using nlohmann::json;

// The member `key` when it is a non-empty text: only then is a field "given".
const std::string* givenText(const json& classification, std::string_view key) {
    // The pointer leads into the document itself, so it is good only while that JSON lives
    // unchanged. An absent, empty or non-text member counts as not given, and usbShapedRule then
    // skips the field instead of failing on it.
    const json* value = objectMember(classification, key);
    if (value == nullptr || !value->is_string() || value->get_ref<const std::string&>().empty()) return nullptr;
    return &value->get_ref<const std::string&>();
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A vendor or product id text read as "%x" reads it: blanks skipped, an optional 0x/0X, hex
// digits up to the first other character. A sign, no digit at all or a value beyond 32 bits
// gives nothing, so such a text never matches.
std::optional<std::uint32_t> hexId(const std::string& text) {
    // For " 0x05AC" the blank and the prefix are skipped and the digits give 1452; "05AC:1" gives
    // the same, since reading stops at the colon.
    std::size_t at = 0;
    while (at < text.size() && isBlank(text[at])) ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) return std::nullopt;
    // The prefix is skipped only when a hex digit follows; otherwise its 0 is read as the number,
    // so "0xg" gives 0.
    if (at + 2 < text.size() && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X') &&
        coreUtility::hexDigitValue(text[at + 2]) >= 0) {
        at += 2;
    }
    std::uint64_t value = 0;
    bool read = false;
    for (; at < text.size() && coreUtility::hexDigitValue(text[at]) >= 0; ++at) {
        value = value * 16 + static_cast<std::uint64_t>(coreUtility::hexDigitValue(text[at]));
        // Tested after each digit, so the 64-bit value cannot overflow however long the text is:
        // "100000000" is refused at its ninth digit, while "0000000001" is read as 1.
        if (value > UINT32_MAX) return std::nullopt;
        read = true;
    }
    // Tells a text without digits from one that reads as zero.
    if (!read) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

std::string lowerHex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(value));
    return text;
}

// Equal after upper-casing in the classic locale: only ASCII letters fold.
bool equalIgnoringCase(const std::string& left, const std::string& right) {
    // The loop indexes both texts by the length of the left one, so unequal lengths must be turned
    // away first.
    if (left.size() != right.size()) return false;
    // Fixed to the classic locale, so the result does not depend on the locale the process sets.
    // comparableSerial folds the same way and has to keep in step.
    const std::locale& classic = std::locale::classic();
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (std::toupper(left[i], classic) != std::toupper(right[i], classic)) return false;
    }
    return true;
}

const char* bit(bool result) { return result ? "1" : "0"; }

std::string kindText(std::uint32_t kind) {
    return std::string(deviceTypeName(kind)) + ":" + std::to_string(kind);
}

std::string fieldText(const std::string& id, std::uint32_t kind, std::string_view key, const std::string& value,
                      const std::string& jsonValue, bool result) {
    return "devClassificnId: [" + id + "],device_type: [" + kindText(kind) + "] field: ]" + std::string(key) +
           "], value: [" + value + "], json value: [" + jsonValue + "], matchedRes: [" + bit(result) + "]";
}

// Begins with a comma because it is appended to a text that already names the classification and
// the kind; pid is added behind vid in this way.
std::string idPart(std::string_view key, std::uint32_t value, const std::string& jsonValue, bool result) {
    return ", field: [" + std::string(key) + "], value: [" + lowerHex(value) + "], json value: [" + jsonValue +
           "], matchedRes: [" + bit(result) + "]";
}

// `device_type` converted to an unsigned 32-bit value; empty when it is not a JSON number.
std::optional<std::uint32_t> classificationKind(const json& classification) {
    const json* type = objectMember(classification, "device_type");
    if (type == nullptr || !type->is_number()) return std::nullopt;
    // Integers keep their low 32 bits, so -1 becomes 4294967295. Unsigned is tested first since
    // is_number_integer is true for it too.
    if (type->is_number_unsigned()) return static_cast<std::uint32_t>(type->get<std::uint64_t>());
    if (type->is_number_integer()) return static_cast<std::uint32_t>(type->get<std::int64_t>());
    const double real = type->get<double>();
    // A float that no integer holds converts to no kind at all.
    if (!std::isfinite(real) || std::fabs(real) >= 9.2e18) return 0u;
    // The bound above lies just under 2^63, so this cast is defined; the fraction is cut off and
    // 2.9 becomes 2.
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(real));
}

// The head both rules share: the classification must be for the record's kind.
bool kindMatches(const json& classification, const ZephDeviceBase& device, std::string& message) {
    const auto kind = classificationKind(classification);
    if (!kind) {
        message = "'device_type' doesn't contain valid type";
        return false;
    }
    if (*kind != static_cast<std::uint32_t>(device.deviceType)) {
        message = "device_type doesn't matched with json 'device_type' value! device_type: [" +
                  kindText(device.deviceType) + "], json device_type: [" + std::to_string(*kind) + "]";
        return false;
    }
    return true;
}

// The caller passes its own line and matcher name, since __LINE__ written here would give this
// helper's line for every rule.
std::string ruleException(std::string_view matcher, int line, const std::exception& e) {
    return coreUtility::exceptionInFunc(matcher, line, "ERROR: [" + std::string(e.what()) + "]");
}

// The rule of the USB-shaped kinds: every given field must match, and at least one be given.
bool usbShapedRule(std::string_view matcher, const std::string& id, const json& classification,
                   const ZephUsbShapedDevice& device, std::string& message) {
    try {
        if (!kindMatches(classification, device, message)) return false;
        const std::uint32_t kind = device.deviceType;
        // Stays false until a field has matched, so a rule that gives only a kind fits no device.
        bool result = false;

        if (const std::string* pattern = givenText(classification, "device_name_regex")) {
            result = namePatternFound(*pattern, device.deviceName);
            // Later fields replace this text, so message ends with the last field compared, which
            // on a refusal is the one that failed.
            message = fieldText(id, kind, "device_name_regex", device.deviceName, *pattern, result);
            if (!result) return false;
        }
        if (const std::string* vid = givenText(classification, "vid")) {
            const auto value = hexId(*vid);
            // An id that hexId refuses is a mismatch, not a field left out. Numbers are compared,
            // so "0x05AC" and "5ac" both fit 1452.
            result = value && *value == device.vid;
            message = "devClassificnId: [" + id + "],device_type: [" + kindText(kind) + "]" +
                      idPart("vid", device.vid, *vid, result);
            if (!result) return false;
            // Looked at only under a vendor id that has matched: a product id is assigned by its
            // vendor and says little without it.
            if (const std::string* pid = givenText(classification, "pid")) {
                const auto productValue = hexId(*pid);
                result = productValue && *productValue == device.pid;
                message += idPart("pid", device.pid, *pid, result);
                if (!result) return false;
            }
        }
        if (const std::string* serial = givenText(classification, "serial_number")) {
            result = equalIgnoringCase(*serial, device.serialNum);
            message = fieldText(id, kind, "serial_number", device.serialNum, *serial, result);
            if (!result) return false;
        }
        if (const std::string* instance = givenText(classification, "device_instance_id")) {
            result = equalIgnoringCase(*instance, device.deviceInstanceId);
            message = fieldText(id, kind, "device_instance_id", device.deviceInstanceId, *instance, result);
            if (!result) return false;
        }
        return result;
    } catch (const std::exception& e) {
        message = ruleException(matcher, __LINE__, e);
        return false;
    }
}

// The four functions from here on add just the name used in exception texts. They dereference
// device untested, so the caller must rule out null first, as evaluate_device_classificn_id does
// through asRecord.
bool evaluate_usb_stg_dev_classification_id(const std::string& id, const json& classification,
                                            const ZephDeviceUsbStg* device, std::string& message) {
    return usbShapedRule("evaluate_usb_stg_dev_classification_id", id, classification, *device, message);
}

bool evaluate_serial_port_dev_classification_id(const std::string& id, const json& classification,
                                                const ZephDeviceSerialPort* device, std::string& message) {
    return usbShapedRule("evaluate_serial_port_dev_classification_id", id, classification, *device, message);
}

bool evaluate_portable_dev_classification_id(const std::string& id, const json& classification,
                                             const ZephDevicePortable* device, std::string& message) {
    return usbShapedRule("evaluate_portable_dev_classification_id", id, classification, *device, message);
}

bool evaluate_webcam_dev_classification_id(const std::string& id, const json& classification,
                                           const ZephDeviceWebcam* device, std::string& message) {
    return usbShapedRule("evaluate_webcam_dev_classification_id", id, classification, *device, message);
}

// Printers are matched by their name alone.
bool printerRule(const std::string& id, const json& classification, const ZephDevicePrinter& device,
                 std::string& message) {
    try {
        if (!kindMatches(classification, device, message)) return false;
        const std::string* pattern = givenText(classification, "device_name_regex");
        // Without a name pattern the answer is false and message keeps what it held.
        if (pattern == nullptr) return false;
        const bool result = namePatternFound(*pattern, device.deviceName);
        message = "devClassificnId: [" + id + "],device_type: [" + kindText(device.deviceType) +
                  "] field: ]device_name_regex], matchedRes: ]" + bit(result) + "]";
        return result;
    } catch (const std::exception& e) {
        message = ruleException("evaluate_printer_dev_classification_id", __LINE__, e);
        return false;
    }
}

// The record as the class its kind requires, or null with the text naming that class.
template <typename Record>
const Record* asRecord(const ZephDeviceBase& device, std::string_view className, std::string& message) {
    // deviceType is only a tag, so the cast checks that the object really is of the class the tag
    // promises; a mismatch gives a refusal instead of a read through the wrong type.
    const auto* record = dynamic_cast<const Record*>(&device);
    if (record == nullptr) message = "dynamic_cast failed from 'ZephDeviceBase' to '" + std::string(className) + "*'";
    return record;
}

}  // namespace

bool evaluate_device_classificn_id(const std::string& classificationId, const json& document,
                                   const ZephDeviceBase* device, std::string& message) {
    try {
        if (device == nullptr) {
            message = "obj base pointer is null";
            return false;
        }
        const json* classification = nullptr;
        // JSON errors on the way to the rule get a text of their own here; exceptions raised later
        // reach the outer handler.
        try {
            const json* section = memberOf(document, "classification");
            const json* devices = section ? memberOf(*section, "device") : nullptr;
            classification = devices ? memberOf(*devices, classificationId) : nullptr;
        } catch (const json::exception& e) {
            message = "json doesn't contain valid device classification id section in classification part! ERROR: " +
                      std::string(e.what());
            return false;
        }
        if (classification == nullptr || !classification->is_object()) {
            message = "json doesn't contain valid device classification id section in classification part! it must "
                      "be objet {} format";
            return false;
        }

        const json& rule = *classification;
        switch (device->deviceType) {
            case USB_STG:
                if (const auto* record = asRecord<ZephDeviceUsbStg>(*device, "ZephDeviceUsbStg", message)) {
                    return evaluate_usb_stg_dev_classification_id(classificationId, rule, record, message);
                }
                return false;
            case SERIAL_PORT:
                if (const auto* record = asRecord<ZephDeviceSerialPort>(*device, "ZephDeviceSerialPort", message)) {
                    return evaluate_serial_port_dev_classification_id(classificationId, rule, record, message);
                }
                return false;
            case PORTABLE_DEVICE:
                if (const auto* record = asRecord<ZephDevicePortable>(*device, "ZephDevicePortable", message)) {
                    return evaluate_portable_dev_classification_id(classificationId, rule, record, message);
                }
                return false;
            case WEBCAM:
                if (const auto* record = asRecord<ZephDeviceWebcam>(*device, "ZephDeviceWebcam", message)) {
                    return evaluate_webcam_dev_classification_id(classificationId, rule, record, message);
                }
                return false;
            case PRINTER:
                if (const auto* record = asRecord<ZephDevicePrinter>(*device, "ZephDevicePrinter", message)) {
                    return printerRule(classificationId, rule, *record, message);
                }
                return false;
            default:
                // A kind without a matcher fits nothing, and message is left as it was.
                return false;
        }
    } catch (const std::exception& e) {
        message = coreUtility::exceptionInFunc("evaluate_device_classificn_id", __LINE__, e.what());
        return false;
    }
}

// The result is a filter, not a verdict: pid and device_instance_id are left out, so a device that
// passes it still has to go through the full rule. It may be wider than the rule but must not be
// narrower, or an index would pass over a device that fits.
std::optional<UsbShapedRequirement> usbShapedRequirement(const json& classification) {
    if (!classification.is_object()) return std::nullopt;
    const auto kind = classificationKind(classification);
    if (!kind) return std::nullopt;
    UsbShapedRequirement requirement;
    requirement.kind = *kind;
    if (const std::string* vid = givenText(classification, "vid")) {
        requirement.vid = hexId(*vid);
        // usbShapedRule refuses a device of any vendor when the rule's vendor id is unreadable, so
        // there is no requirement to give.
        if (!requirement.vid) return std::nullopt;
    }
    // Stored folded, so an index can compare it by plain equality with comparableSerial of the
    // device's serial.
    if (const std::string* serial = givenText(classification, "serial_number")) requirement.serial = comparableSerial(*serial);
    if (const std::string* pattern = givenText(classification, "device_name_regex")) requirement.namePattern = *pattern;
    return requirement;
}

// Two serials come out equal here exactly when equalIgnoringCase accepts them; "ab12c" gives
// "AB12C".
std::string comparableSerial(const std::string& serial) {
    std::string upper = serial;
    const std::locale& classic = std::locale::classic();
    for (char& c : upper) c = std::toupper(c, classic);
    return upper;
}

bool evaluate_device_classificn_group_id(std::string groupId, json document, const ZephDeviceBase* device,
                                         std::string& message) {
    try {
        const json* group = nullptr;
        try {
            const json* section = memberOf(document, "classification_group");
            const json* devices = section ? memberOf(*section, "device") : nullptr;
            // Points into this function's own copy of the document, which outlives the loop below.
            group = devices ? memberOf(*devices, groupId) : nullptr;
        } catch (const json::exception& e) {
            message = "json doesn't contain valid device classification_group id section in classification_group "
                      "part! ERROR: " +
                      std::string(e.what());
            return false;
        }
        if (group == nullptr || !group->is_array()) {
            message = "json doesn't contain valid device classification_group id section in classification_group "
                      "part! it must be array format []";
            return false;
        }
        for (const json& element : *group) {
            // An id that names no classification is a plain false and the search goes on. An
            // element that is not text makes get throw and ends the search as false: in ["a", 7,
            // "b"], when "a" does not fit, "b" is not reached.
            if (evaluate_device_classificn_id(element.get<std::string>(), document, device, message)) return true;
        }
        return false;
    } catch (const std::exception& e) {
        message = coreUtility::exceptionInFunc("evaluate_device_classificn_group_id", __LINE__, e.what());
        return false;
    }
}

}  // namespace qorv::dc
