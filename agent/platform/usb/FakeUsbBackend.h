#pragma once
// A scripted USB device set: descriptors, configurations with alternate settings, driver states
// and failures per device, a device that throws, and a record of what was done to each device.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/usb/UsbBackend.h"

namespace platform::usb {

struct FakeUsbDevice {
    UsbDeviceDescriptor descriptor;
    std::vector<UsbConfigDescriptor> configs;  // by index
    std::optional<std::string> serial;         // the string at descriptor.iSerialNumber; none: no string
    std::map<int, int> driverActive;           // interface number -> answer of the check (0 when absent)
    std::map<int, int> detachStatus;           // interface number -> status of the detach (0 when absent)
    int descriptorStatus = LIBUSB_SUCCESS;
    int openStatus = LIBUSB_SUCCESS;
    bool throwsOnDriverCheck = false;

    // What the backend did to it.
    int opens = 0;
    int closes = 0;
    int calls = 0;                  // every call that names the device or one of its handles
    std::vector<int> driverChecks;  // interface numbers, in order
    std::vector<int> detaches;      // interface numbers, in order
};

class FakeUsbBackend final : public UsbBackend {
public:
    std::vector<FakeUsbDevice> devices;
    int initStatus = LIBUSB_SUCCESS;
    long listStatus = LIBUSB_SUCCESS;  // a negative value fails the listing

    int contextsOpen = 0;
    int listsOpen = 0;

    int init(UsbContext& context) override;
    void exit(UsbContext context) override;
    long getDeviceList(UsbContext context, UsbDeviceList& list, std::vector<UsbDevice>& listed) override;
    void freeDeviceList(UsbDeviceList list) override;
    int getDeviceDescriptor(UsbDevice device, UsbDeviceDescriptor& descriptor) override;
    int getConfigDescriptor(UsbDevice device, std::uint8_t index, UsbConfigDescriptor& config) override;
    int open(UsbDevice device, UsbDeviceHandle& handle) override;
    void close(UsbDeviceHandle handle) override;
    int getStringDescriptorAscii(UsbDeviceHandle handle, std::uint8_t index, std::string& text, int length) override;
    int kernelDriverActive(UsbDeviceHandle handle, int interfaceNumber) override;
    int detachKernelDriver(UsbDeviceHandle handle, int interfaceNumber) override;

private:
    FakeUsbDevice& touch(void* device);
};

}  // namespace platform::usb
