#include "hwinfo/HwInfo.h"

#include <cstdio>

#include "CrptoCpp.h"
#include "coreUtility/Utf8.h"
#include "log.h"

namespace {

// Registry texts are taken through a 128-byte buffer as UTF-8: one that does not fit (with its
// terminating NUL) or is not UTF-8 counts as unreadable.
constexpr std::size_t kPropertyBufferBytes = 128;

std::string readableText(const std::optional<std::string>& property) {
    if (!property || property->size() >= kPropertyBufferBytes || !coreUtility::isValidUtf8(*property)) return {};
    return *property;
}

}  // namespace

HwInfo& HwInfo::getInstance() {
    // Never destroyed: detached workers (the configuration loop, the Full Disk Access monitor)
    // may still ask for the id while the process exits.
    static HwInfo& instance = *new HwInfo(platform::hw::systemHardwareRegistry());
    return instance;
}

HwInfo::HwInfo(const platform::hw::HardwareRegistry& registry) : registry_(registry) {
    macAddress = getMACAddress();
    biosSerialNumber = getBIOSSerialNumber();
    biosUuid = getBIOSUUID();
    bootDriveSerialNumber = getBootDriveSerialNumber();
    motherboardSerialNumber = getMotherboardSerialNumber();
    if (macAddress.empty() && biosSerialNumber.empty() && biosUuid.empty() && bootDriveSerialNumber.empty() &&
        motherboardSerialNumber.empty()) {
        // The id still forms, but every machine like this one shares it.
        LOG_WARN(LOGGER, "HwInfo: no hardware fact could be read; the hardware id is made of empty texts");
    }
}

std::string HwInfo::getHwUniqueId() const {
    std::string id;
    for (const std::string* value :
         {&macAddress, &bootDriveSerialNumber, &biosUuid, &biosSerialNumber, &motherboardSerialNumber}) {
        if (!id.empty()) id += '-';
        id += CrptoCpp::getContentMd5(*value);
    }
    return id;
}

std::string HwInfo::getMACAddress() const { return getInterfaceMACAddress("en0"); }

std::string HwInfo::getInterfaceMACAddress(const std::string& interfaceName) const {
    const auto links = registry_.linkAddresses();
    if (!links) return {};
    for (const auto& link : *links) {
        if (link.interfaceName != interfaceName) continue;
        char text[18];
        const auto& b = link.hardwareAddress;
        std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
        return text;
    }
    return {};
}

std::string HwInfo::getBIOSUUID() const {
    return readableText(registry_.platformExpertProperty(platform::hw::kPlatformUuidProperty));
}

std::string HwInfo::getBootDriveSerialNumber() const {
    const auto media = registry_.mediaServices();
    if (!media) return {};
    for (const auto& service : *media) {
        if (!service.boot.value_or(false)) continue;
        if (std::string serial = readableText(service.serial); !serial.empty()) return serial;
    }
    return {};
}

std::string HwInfo::getMotherboardSerialNumber() const {
    return readableText(registry_.platformExpertProperty(platform::hw::kPlatformSerialProperty));
}

std::string HwInfo::getBIOSSerialNumber() const { return getMotherboardSerialNumber(); }

std::vector<std::string> HwInfo::getFiveUniqueIDs() const {
    return {getMACAddress(), getBIOSSerialNumber(), getBIOSUUID(), getBootDriveSerialNumber(),
            getMotherboardSerialNumber()};
}
