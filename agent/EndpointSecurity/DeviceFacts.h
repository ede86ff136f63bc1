#pragma once
// The device facts the router's device branches decide on, read through the device modules'
// registry readers.

#include <string>

#include "dc/PortableManager.h"
#include "dc/UsbDeviceManager.h"

// How reading the facts of a portable device went.
enum class PortableFactsRead {
    NoMainPort,  // the registry cannot be reached; nothing is decided
    Unreadable,  // the USB device listing failed; decided on empty facts
    Read,
};

// The USB facts of the disk a mount source names; false when the source names no disk or the
// disk has no USB ancestor (a USB disk without a serial number is read, its serial empty).
bool readUsbDiskFacts(const platform::hw::DeviceRegistry& registry, const std::string& mountSource,
                      DRIVE_LETTER_DEVICE_INFO& facts);

// The facts of the last USB device the registry lists, since a user-client open names none.
// `facts` is written only when they were read.
PortableFactsRead readPortableDeviceFacts(const platform::hw::DeviceRegistry& registry,
                                          platform::usb::UsbBackend& usb, DRIVE_LETTER_DEVICE_INFO1& facts);
