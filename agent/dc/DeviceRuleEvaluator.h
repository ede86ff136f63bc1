#pragma once
// Which action applies to a device of a kind right now: the device-control policy's schedule
// gate, then (USB storage and portable devices) a block of the whole USB port, then the module's
// global action unless an exception of the kind's section fits the device. Stateless; the
// document is only read.

#include <nlohmann/json.hpp>

#include <string>

#include "coreUtility/ActionToApply.h"
#include "dc/ZephDevice.h"

namespace qorv::dc_evaluator {

using qorv::dc::ZephDeviceBase;

ACTION_WITH_OTHER_INFO getActionForUsbStg(const nlohmann::json& document, const ZephDeviceBase* device,
                                          const std::string& policyId, ACTION_TO_APPLY globalAction,
                                          ACTION_TO_APPLY usbPortAction, std::string& error);
ACTION_WITH_OTHER_INFO getActionForPortable(const nlohmann::json& document, const ZephDeviceBase* device,
                                            const std::string& policyId, ACTION_TO_APPLY globalAction,
                                            ACTION_TO_APPLY usbPortAction, std::string& error);
ACTION_WITH_OTHER_INFO getActionForWebcam(const nlohmann::json& document, const ZephDeviceBase* device,
                                          const std::string& policyId, ACTION_TO_APPLY globalAction,
                                          std::string& error);
ACTION_WITH_OTHER_INFO getActionForPrinter(const nlohmann::json& document, const ZephDeviceBase* device,
                                           const std::string& policyId, ACTION_TO_APPLY globalAction,
                                           std::string& error);
ACTION_WITH_OTHER_INFO getActionForBluetooth(const nlohmann::json& document, const ZephDeviceBase* device,
                                             const std::string& policyId, ACTION_TO_APPLY globalAction,
                                             std::string& error);
ACTION_WITH_OTHER_INFO getActionForWifi(const nlohmann::json& document, const ZephDeviceBase* device,
                                        const std::string& policyId, ACTION_TO_APPLY globalAction,
                                        std::string& error);
ACTION_WITH_OTHER_INFO getActionForNetworkShare(const nlohmann::json& document, const ZephDeviceBase* device,
                                                const std::string& policyId, ACTION_TO_APPLY globalAction,
                                                std::string& error);
ACTION_WITH_OTHER_INFO getActionForCdDvd(const nlohmann::json& document, const ZephDeviceBase* device,
                                         const std::string& policyId, ACTION_TO_APPLY globalAction,
                                         std::string& error);
ACTION_WITH_OTHER_INFO getActionForSerialPort(const nlohmann::json& document, const ZephDeviceBase* device,
                                              const std::string& policyId, ACTION_TO_APPLY globalAction,
                                              std::string& error);

// The schedule gate and then `action`; no port step, no exceptions.
ACTION_WITH_OTHER_INFO getActionForUsbPort(const nlohmann::json& document, const std::string& policyId,
                                           ACTION_TO_APPLY action, std::string& error);

}  // namespace qorv::dc_evaluator
