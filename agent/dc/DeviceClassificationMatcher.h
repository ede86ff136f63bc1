#pragma once
// Whether a device record fits a device classification of the policy document
// (`classification` → `device` → id). Nothing here keeps state, changes the document or throws:
// every failure is false, with a diagnostic text in `message` on most paths.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "dc/ZephDevice.h"

namespace qorv::dc {

bool evaluate_device_classificn_id(const std::string& classificationId, const nlohmann::json& document,
                                   const ZephDeviceBase* device, std::string& message);

// Whether any classification of the group (`classification_group` → `device` → id) fits; the
// first fit ends the search. Works on its own copy of the document.
bool evaluate_device_classificn_group_id(std::string groupId, nlohmann::json document, const ZephDeviceBase* device,
                                         std::string& message);

// What a device of the kinds matched by vendor id, product id, serial number and name (USB
// storage, serial port, portable device, webcam) must have for the classification to fit it, so
// that an index can pass over those that cannot. Nothing when no such device fits it.
struct UsbShapedRequirement {
    std::uint32_t kind = 0;
    std::optional<std::uint32_t> vid;  // the rule gives a vendor id
    std::optional<std::string> serial;  // the rule gives a serial number: upper-cased as compared
    std::optional<std::string> namePattern;  // the rule gives a name pattern
};
std::optional<UsbShapedRequirement> usbShapedRequirement(const nlohmann::json& classification);

// A serial number as the rules compare it: ASCII letters upper-cased.
std::string comparableSerial(const std::string& serial);

}  // namespace qorv::dc
