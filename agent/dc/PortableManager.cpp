/*
 * Gathers a USB device's vendor id, product id and serial number by one of two independent routes.
 * disableUsbDevices matches a class name in the registry, picks one entry and hands it through
 * processDevice to getDeviceInfo, which fills the record. getLibDeviceInfo asks the USB backend
 * instead and puts only the serial number in the record, returning the ids through its parameters.
 * Each route keeps its last failure text in its own buffer, so one does not overwrite the other's.
 */
#include "dc/PortableManager.h"

#include <cstdio>

#include "log.h"
#include "platform/usb/UsbHandles.h"

namespace {

using namespace platform::hw;
using namespace platform::usb;

constexpr std::size_t kTextBuffer = 256;

// Lower case without padding: 1452 becomes "5ac".
std::string hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

}  // namespace

PortableManager::PortableManager(const DeviceRegistry& registry, UsbBackend& usb) : registry_(registry), usb_(usb) {}

// The message follows the line number directly, so a caller that wants a colon or space puts it in
// the message. The buffer is set before logging, and a throwing log call is swallowed, so the text
// survives it.
void PortableManager::fail(std::string& buffer, int line, const std::string& message) {
    buffer = "Error at line " + std::to_string(line) + message;
    try {
        LOG_ERROR(LOGGER_DC, "{}", buffer);
    } catch (...) {
    }
}

bool PortableManager::initializeMasterPort() {
    if (registry_.mainPort(mainPort_) != KERN_SUCCESS || mainPort_ == 0) {
        fail(error_, __LINE__, "Failed to create master port");
        return false;
    }
    return true;
}

bool PortableManager::createMatchingDictionary(UsbDeviceMatching& dictionary) {
    dictionary.className = "IOUSBDevice";
    return true;
}

bool PortableManager::getMatchingServices(const UsbDeviceMatching& dictionary, std::vector<RegistryEntryId>& iterator) {
    // No result at all and a result with a failing status are told apart by their texts; the
    // output list is written only when both checks pass.
    const auto match = registry_.matchClass(dictionary.className);
    if (!match) {
        fail(error_, __LINE__, "Failed to create matching dictionary");
        return false;
    }
    if (match->status != KERN_SUCCESS) {
        fail(error_, __LINE__, "Failed to get matching services");
        return false;
    }
    iterator = match->services;
    return true;
}

bool PortableManager::disableUsbDevices() {
    try {
        UsbDeviceMatching dictionary;
        std::vector<RegistryEntryId> iterator;
        if (!createMatchingDictionary(dictionary) || !getMatchingServices(dictionary, iterator)) return false;
        // For entries A, B, C this reads C. The result is ignored on purpose of the contract: an
        // empty list or an unreadable entry still returns true, and the entry's failure shows only
        // in lastError().
        if (!iterator.empty()) processDevice(iterator.back());
        return true;
    } catch (const std::exception& e) {
        fail(error_, __LINE__, std::string(": ") + e.what());
        return false;
    }
}

bool PortableManager::processDevice(RegistryEntryId entry) {
    // These four are discarded; the facts reach the caller through info_, which getDeviceInfo
    // fills as well.
    int vid = 0;
    int pid = 0;
    std::string serial;
    std::string path;
    return getDeviceInfo(entry, vid, pid, serial, path);
}

bool PortableManager::getDeviceInfo(RegistryEntryId entry, int& vid, int& pid, std::string& serial, std::string& path) {
    const auto vendor = registryNumber32(registry_.property(entry, "idVendor"));
    const auto product = registryNumber32(registry_.property(entry, "idProduct"));
    const auto serialText = registryText(registry_.property(entry, "USB Serial Number"), kTextBuffer);
    const bool vendorName = registry_.property(entry, "USB Vendor Name") != nullptr;
    // A missing fact leaves both the parameter and the record field as they were, so a reused
    // instance would keep the previous device's value.
    if (vendor) info_.vid = *vendor, vid = static_cast<int>(*vendor);
    if (product) info_.pid = *product, pid = static_cast<int>(*product);
    if (serialText) info_.serialNumber = *serialText, serial = *serialText;
    // A vendor name alone is enough to go on, although its text is not kept.
    if (!vendor && !product && !serialText && !vendorName) {
        fail(error_, __LINE__, ": No USBPortable information available");
        return false;
    }
    const auto registryPath = registry_.path(entry);
    if (!registryPath) {
        fail(error_, __LINE__, "Failed to get device Name");
        return false;
    }
    path = *registryPath;
    return true;
}

bool PortableManager::getLibDeviceInfo(UsbDevice device, unsigned& vid, unsigned& pid, std::string& serial, std::string& other) {
    UsbDeviceDescriptor descriptor;
    if (usb_.getDeviceDescriptor(device, descriptor) != LIBUSB_SUCCESS) {
        fail(libError_, __LINE__, ": Failed to get device descriptor");
        return false;
    }
    // Set before the open, so the error text can name the device and the caller has the ids even
    // when opening fails.
    vid = descriptor.idVendor;
    pid = descriptor.idProduct;
    ScopedUsbDeviceHandle handle(usb_, device);
    if (!handle.isOpen()) {
        fail(libError_, __LINE__, ": Failed to open device: VID " + hex(vid) + " PID " + hex(pid));
        return false;
    }
    std::string text;
    const int count = usb_.getStringDescriptorAscii(handle.get(), descriptor.iSerialNumber, text, static_cast<int>(kTextBuffer));
    // A count of zero or less means no serial text; that gives an empty serial and still counts as
    // success.
    serial = count > 0 ? text : std::string();
    info_.serialNumber = serial;
    other.clear();
    return true;
}
