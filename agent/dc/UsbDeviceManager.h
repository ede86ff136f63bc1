#pragma once
// Reads the USB facts of one disk from the device registry: the BSD name out of a mount source or
// device path, then vendor id, product id, product name and serial number up the disk's parents.
// Also lists the external disks. One instance per lookup; none of its operations throws.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/hw/DeviceRegistry.h"

struct DRIVE_LETTER_DEVICE_INFO {
    std::uint32_t vid = 0;
    std::uint32_t pid = 0;
    std::string deviceName;
    std::string serialNumber;
    std::string bsdName;
};

class UsbDeviceManager {
public:
    explicit UsbDeviceManager(const platform::hw::DeviceRegistry& registry = platform::hw::systemDeviceRegistry());

    // The BSD name of `input` into the record, then its facts. A disk is decided when a USB
    // vendor id sits up its parents, even without a serial number (that serial stays empty).
    bool processDiskInput(const std::string& input);
    bool extractBsdName(const std::string& input, std::string& out);
    bool getDeviceInfo(const char* bsdName);
    DRIVE_LETTER_DEVICE_INFO getDriveLetterInfo() const { return info_; }

    // Whether a Removable or Ejectable ancestor holds the medium (its own flags do not count).
    bool isExternalDevice(platform::hw::RegistryEntryId medium) const;
    // "/dev/<BSD name>" of every external medium, whole disks and partitions in registry order.
    std::vector<std::string> getExternalDevices(bool& ok);

    // The last error text ("Error at line N ...").
    const std::string& lastError() const { return error_; }

private:
    // Logs the error on the device-control logger and sends it as an error report.
    void fail(int line, const std::string& message);

    const platform::hw::DeviceRegistry& registry_;
    DRIVE_LETTER_DEVICE_INFO info_;
    std::string error_;
};
