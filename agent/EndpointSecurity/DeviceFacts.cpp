#include "EndpointSecurity/DeviceFacts.h"

bool readUsbDiskFacts(const platform::hw::DeviceRegistry& registry, const std::string& mountSource,
                      DRIVE_LETTER_DEVICE_INFO& facts) {
    UsbDeviceManager manager(registry);
    if (!manager.processDiskInput(mountSource)) return false;
    facts = manager.getDriveLetterInfo();
    return true;
}

PortableFactsRead readPortableDeviceFacts(const platform::hw::DeviceRegistry& registry,
                                          platform::usb::UsbBackend& usb, DRIVE_LETTER_DEVICE_INFO1& facts) {
    PortableManager manager(registry, usb);
    if (!manager.initializeMasterPort()) return PortableFactsRead::NoMainPort;
    if (!manager.disableUsbDevices()) return PortableFactsRead::Unreadable;
    facts = manager.getDriveLetterInfo();
    return PortableFactsRead::Read;
}
