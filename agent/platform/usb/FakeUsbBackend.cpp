/*
 * Answers USB calls from the public `devices` records and notes what was done to them. A context
 * or list is the backend's own address; a device and its handle are both the address of its
 * record, which `touch` casts back. These addresses hold only while `devices` is not resized, so a
 * test must fill it before the listing.
 */
#include "platform/usb/FakeUsbBackend.h"

#include <stdexcept>

namespace platform::usb {

// Devices and their handles are the addresses of the scripted records.
FakeUsbDevice& FakeUsbBackend::touch(void* device) {
    auto& record = *static_cast<FakeUsbDevice*>(device);
    // Counted before the caller looks at any scripted status, so failed calls count too.
    ++record.calls;
    return record;
}

int FakeUsbBackend::init(UsbContext& context) {
    // A failed init leaves `context` and the count alone, so it needs no matching `exit`.
    if (initStatus != LIBUSB_SUCCESS) return initStatus;
    ++contextsOpen;
    context = this;
    return LIBUSB_SUCCESS;
}

void FakeUsbBackend::exit(UsbContext) { --contextsOpen; }

long FakeUsbBackend::getDeviceList(UsbContext, UsbDeviceList& list, std::vector<UsbDevice>& listed) {
    if (listStatus < 0) return listStatus;
    ++listsOpen;
    list = this;
    listed.clear();
    for (auto& device : devices) listed.push_back(&device);
    return static_cast<long>(listed.size());
}

void FakeUsbBackend::freeDeviceList(UsbDeviceList) { --listsOpen; }

int FakeUsbBackend::getDeviceDescriptor(UsbDevice device, UsbDeviceDescriptor& descriptor) {
    auto& record = touch(device);
    if (record.descriptorStatus == LIBUSB_SUCCESS) descriptor = record.descriptor;
    return record.descriptorStatus;
}

int FakeUsbBackend::getConfigDescriptor(UsbDevice device, std::uint8_t index, UsbConfigDescriptor& config) {
    auto& record = touch(device);
    if (index >= record.configs.size()) return LIBUSB_ERROR_NOT_FOUND;
    config = record.configs[index];
    return LIBUSB_SUCCESS;
}

int FakeUsbBackend::open(UsbDevice device, UsbDeviceHandle& handle) {
    auto& record = touch(device);
    if (record.openStatus != LIBUSB_SUCCESS) return record.openStatus;
    ++record.opens;
    handle = device;
    return LIBUSB_SUCCESS;
}

void FakeUsbBackend::close(UsbDeviceHandle handle) { ++touch(handle).closes; }

int FakeUsbBackend::getStringDescriptorAscii(UsbDeviceHandle handle, std::uint8_t index, std::string& text, int length) {
    auto& record = touch(handle);
    // Index 0 means "no string" in USB, so it fails even when `iSerialNumber` is 0 as well.
    if (index == 0 || index != record.descriptor.iSerialNumber || !record.serial) return LIBUSB_ERROR_IO;
    // One place is kept for the terminating null of a C buffer: with `length` 4, "ABCDEF" gives
    // "ABC" and 3.
    text = record.serial->substr(0, static_cast<std::size_t>(length - 1));
    return static_cast<int>(text.size());
}

int FakeUsbBackend::kernelDriverActive(UsbDeviceHandle handle, int interfaceNumber) {
    auto& record = touch(handle);
    // Thrown before the check is recorded: `calls` has counted it, `driverChecks` will not show
    // it.
    if (record.throwsOnDriverCheck) throw std::runtime_error("scripted failure");
    record.driverChecks.push_back(interfaceNumber);
    const auto found = record.driverActive.find(interfaceNumber);
    return found == record.driverActive.end() ? 0 : found->second;
}

int FakeUsbBackend::detachKernelDriver(UsbDeviceHandle handle, int interfaceNumber) {
    auto& record = touch(handle);
    // Recorded whatever the status. `driverActive` is not changed, so a later check still gives
    // its scripted answer.
    record.detaches.push_back(interfaceNumber);
    const auto found = record.detachStatus.find(interfaceNumber);
    return found == record.detachStatus.end() ? LIBUSB_SUCCESS : found->second;
}

}  // namespace platform::usb
