/*
 * Takes the Wi-Fi interface down while the global action, read from the policy's wifi entry, is
 * block. Each sweep looks up the interface behind the hardware port anew and hands its name to
 * ifconfig. A failed lookup or command is reported through the notifier and leaves no state
 * behind, so the next sweep simply tries again.
 */
#include "dc/eithernet_wifiDevDc.h"

#include <string>

#include "CommandRunner.h"
#include "dc/DeviceRuleEvaluator.h"
#include "dc/NetworkInterface.h"
#include "log.h"
#include "notifier.h"

namespace {

constexpr const char* kWifiPort = "Wi-Fi";

}  // namespace

eithernet_wifiDevDc::eithernet_wifiDevDc(platform::NetworkInterfaceSource& interfaces)
    : Dc("Ethernet/WiFi"), interfaces_(interfaces) {}

void eithernet_wifiDevDc::allowAll() { std::lock_guard lock(moduleMutex_); }

void eithernet_wifiDevDc::blockAll() { std::lock_guard lock(moduleMutex_); }

void eithernet_wifiDevDc::applyPolicy() {
    if (getGlobalAction() != ACTION_BLOCK) return;
    // The second value is the interface name on success and the error text otherwise, so found has
    // to be checked before it goes into a command.
    const auto [found, bsdNameOrError] = NetworkInterface(interfaces_).getDeviceInterfaceType(kWifiPort);
    if (!found) {
        notifier::notifyToSentry(bsdNameOrError);
        return;
    }
    LOG_INFO(LOGGER_DC, "Wi-Fi Device interface for hardware port: [{}] is: [{}]", kWifiPort, bsdNameOrError);
    std::string output;
    // The interface name is one argument, never read by the shell.
    if (CommandRunner::runCommand("ifconfig", {bsdNameOrError, "down"}, output)) {
        LOG_INFO(LOGGER_DC, "Wi-Fi: [{}]", "Command executed successfully");
        return;
    }
    // The command's own output ends the text, so the log and the report both carry it.
    const std::string failure =
        "Wi-fi_Error: Failed to execute Command " + std::string("applyPolicy") + ":" + std::to_string(__LINE__) + "]: " + output;
    LOG_ERROR(LOGGER_DC, "WI-FI_ERROR: [{}]", failure);
    notifier::notifyToSentry(failure);
}

void eithernet_wifiDevDc::parseJsonForGlobalAction(const nlohmann::json& document) {
    readGlobalAction(document, "wifi", "eithernet_wifi");
}

void eithernet_wifiDevDc::printGlobalAction() { LOG_INFO(LOGGER_DC, "eithernet_wifi Global action: [{}]", actionName(getGlobalAction())); }

// Judges Wi-Fi without a device record, from the document and the global action.
ACTION_WITH_OTHER_INFO eithernet_wifiDevDc::evaluateActionForeithernet_wifi(const nlohmann::json& document) {
    std::string ignored;
    return qorv::dc_evaluator::getActionForWifi(document, nullptr, getDcPolicyId(), static_cast<ACTION_TO_APPLY>(getGlobalAction()),
                                                ignored);
}
