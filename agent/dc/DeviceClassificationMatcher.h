#pragma once
// Whether a device record fits a device classification of the policy document
// (`classification` → `device` → id). Nothing here keeps state, changes the document or throws:
// every failure is false, with a diagnostic text in `message` on most paths.

#include <nlohmann/json.hpp>

#include <string>

#include "dc/ZephDevice.h"

namespace qorv::dc {

bool evaluate_device_classificn_id(const std::string& classificationId, const nlohmann::json& document,
                                   const ZephDeviceBase* device, std::string& message);

// Whether any classification of the group (`classification_group` → `device` → id) fits; the
// first fit ends the search. Works on its own copy of the document.
bool evaluate_device_classificn_group_id(std::string groupId, nlohmann::json document, const ZephDeviceBase* device,
                                         std::string& message);

}  // namespace qorv::dc
