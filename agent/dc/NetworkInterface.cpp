/*
 * Searches the interfaces supplied by source_ for a display name and turns each failure, whether
 * thrown or a plain miss, into the text of a (false, text) pair.
 */
#include "dc/NetworkInterface.h"

#include <stdexcept>

#include "log.h"

namespace {

// One place is kept for a closing zero byte, hence the >= in the length check.
constexpr std::size_t kNameBufferSize = 256;

}  // namespace

std::string NetworkInterface::convertCFStringToStdString(const std::string& name) {
    if (name.size() >= kNameBufferSize) throw std::runtime_error(" Failed to convert CFString to std::string");
    return name;
}

std::pair<bool, std::string> NetworkInterface::getDeviceInterfaceType(const std::string& hardwarePort) {
    std::string error;
    try {
        const auto interfaces = source_.copyAllInterfaces();
        if (!interfaces) throw std::runtime_error("Failed to get network interfaces");
        LOG_INFO(LOGGER_DC, "Wi-fi: [{}]", "Obtained network interfaces");
        for (const auto& entry : *interfaces) {
            if (!entry.displayName) continue;
            // A name that is too long throws and ends the whole search with an error text.
            const std::string portName = convertCFStringToStdString(*entry.displayName);
            LOG_INFO(LOGGER_DC, "Wi-fi Checking port name: [{}]", portName);
            // A matching port without a BSD name is passed over, so a later entry of the same name
            // can still answer.
            if (portName == hardwarePort && entry.bsdName) {
                LOG_INFO(LOGGER_DC, "Wi-fi Found device interface: [{}]", *entry.bsdName);
                return {true, *entry.bsdName};
            }
        }
        error = "No matching device interface found for hardware port: " + hardwarePort;
    } catch (const std::exception& e) {
        error = "Error at line " + std::to_string(__LINE__) + ": " + e.what();
    }
    LOG_INFO(LOGGER_DC, "WI-FI_ERROR: [{}]", error);
    return {false, error};
}
