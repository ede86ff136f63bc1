#pragma once
// Reads the facts of a portable USB device: from the device registry for the mount-free open path
// (the last USB device the registry lists), or from a device's own descriptors for the sweep. One
// instance per request or sweep; none of its operations throws.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/hw/DeviceRegistry.h"
#include "platform/usb/UsbBackend.h"

struct DRIVE_LETTER_DEVICE_INFO1 {
    std::uint32_t vid = 0;
    std::uint32_t pid = 0;
    std::string deviceName;  // never filled: what it should hold is not settled
    std::string serialNumber;
};

// The class the registry lists USB devices under.
struct UsbDeviceMatching {
    std::string className;
};

class PortableManager {
public:
    explicit PortableManager(const platform::hw::DeviceRegistry& registry = platform::hw::systemDeviceRegistry(),
                             platform::usb::UsbBackend& usb = platform::usb::systemUsbBackend());

    bool initializeMasterPort();
    // Reads the facts of the last "IOUSBDevice" entry into the record; changes no device. True
    // once the query succeeded, whatever the entry held.
    bool disableUsbDevices();
    DRIVE_LETTER_DEVICE_INFO1 getDriveLetterInfo() const { return info_; }

    bool createMatchingDictionary(UsbDeviceMatching& dictionary);
    bool getMatchingServices(const UsbDeviceMatching& dictionary, std::vector<platform::hw::RegistryEntryId>& iterator);
    bool processDevice(platform::hw::RegistryEntryId entry);
    // The entry's own "idVendor", "idProduct" and "USB Serial Number", and its registry path.
    bool getDeviceInfo(platform::hw::RegistryEntryId entry, int& vid, int& pid, std::string& serial, std::string& path);
    // The ids from the device descriptor and the serial-number string of the opened device.
    bool getLibDeviceInfo(platform::usb::UsbDevice device, unsigned& vid, unsigned& pid, std::string& serial, std::string& other);

    // The last error texts ("Error at line N ...") of the registry and the descriptor readers.
    const std::string& lastError() const { return error_; }
    const std::string& lastLibError() const { return libError_; }

private:
    void fail(std::string& buffer, int line, const std::string& message);

    const platform::hw::DeviceRegistry& registry_;
    platform::usb::UsbBackend& usb_;
    unsigned mainPort_ = 0;
    std::string error_;
    std::string libError_;
    DRIVE_LETTER_DEVICE_INFO1 info_;
};
