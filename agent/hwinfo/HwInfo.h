#pragma once
// The hardware identity of this machine: five hardware facts read once per process, and the
// hardware unique id derived from them (five MD5 digests joined by "-"), which names the device
// in incidents, configuration requests, error reports and the app's hardware-info reply.

#include <string>
#include <vector>

#include "platform/hw/HardwareRegistry.h"

class HwInfo {
public:
    // The process-wide instance on this machine's registry, built at the first call.
    static HwInfo& getInstance();

    // Reads the five facts from `registry`, which must outlive the instance.
    explicit HwInfo(const platform::hw::HardwareRegistry& registry);

    // From the five facts read at construction; the system is not read again.
    std::string getHwUniqueId() const;

    // Read afresh at every call.
    std::string getMACAddress() const;  // of "en0"
    std::string getInterfaceMACAddress(const std::string& interfaceName) const;
    std::string getBIOSUUID() const;
    std::string getBootDriveSerialNumber() const;
    std::string getMotherboardSerialNumber() const;
    std::string getBIOSSerialNumber() const;
    // MAC address of "en0", BIOS serial, platform UUID, boot-medium serial, platform serial.
    std::vector<std::string> getFiveUniqueIDs() const;

private:
    const platform::hw::HardwareRegistry& registry_;
    std::string bootDriveSerialNumber;
    std::string macAddress;
    std::string biosUuid;
    std::string biosSerialNumber;
    std::string motherboardSerialNumber;
};
