/*
 * Forwards each call to libusb, casting the opaque handles back to libusb's types and returning
 * its status codes unchanged. Descriptors are copied into plain structs, so callers never hold
 * libusb's own. A context comes first, then the list, then calls on its devices; handles are
 * closed and the list freed before the context is exited.
 */
#include <libusb.h>

#include "platform/usb/UsbBackend.h"

namespace platform::usb {

int LibUsbBackend::init(UsbContext& context) {
    libusb_context* made = nullptr;
    const int status = libusb_init(&made);
    // Assigned even when libusb failed, so the caller must go by the status before using it.
    context = made;
    return status;
}

void LibUsbBackend::exit(UsbContext context) { libusb_exit(static_cast<libusb_context*>(context)); }

long LibUsbBackend::getDeviceList(UsbContext context, UsbDeviceList& list, std::vector<UsbDevice>& devices) {
    libusb_device** made = nullptr;
    const ssize_t count = libusb_get_device_list(static_cast<libusb_context*>(context), &made);
    // On failure there is no list to free, and `list` and `devices` keep their old contents.
    if (count < 0) return static_cast<long>(count);
    list = made;
    // Copies pointers only; the list still holds the references that keep these devices alive.
    devices.assign(made, made + count);
    return static_cast<long>(count);
}

// The 1 also drops the list's reference on each device. One that is still open survives, since its
// handle holds a reference of its own.
void LibUsbBackend::freeDeviceList(UsbDeviceList list) { libusb_free_device_list(static_cast<libusb_device**>(list), 1); }

int LibUsbBackend::getDeviceDescriptor(UsbDevice device, UsbDeviceDescriptor& descriptor) {
    libusb_device_descriptor raw{};
    const int status = libusb_get_device_descriptor(static_cast<libusb_device*>(device), &raw);
    if (status != LIBUSB_SUCCESS) return status;
    // Filled by position, so the order must match the fields of `UsbDeviceDescriptor`.
    descriptor = {raw.bDeviceClass, raw.idVendor, raw.idProduct, raw.iSerialNumber, raw.bNumConfigurations};
    return status;
}

int LibUsbBackend::getConfigDescriptor(UsbDevice device, std::uint8_t index, UsbConfigDescriptor& config) {
    libusb_config_descriptor* raw = nullptr;
    const int status = libusb_get_config_descriptor(static_cast<libusb_device*>(device), index, &raw);
    if (status != LIBUSB_SUCCESS) return status;
    // Cleared only after success: a failed read leaves the caller's config as it was, and a reused
    // one keeps no old interfaces.
    config.interface.clear();
    for (int i = 0; i < raw->bNumInterfaces; ++i) {
        UsbInterface copy;
        for (int a = 0; a < raw->interface[i].num_altsetting; ++a) {
            const libusb_interface_descriptor& setting = raw->interface[i].altsetting[a];
            copy.altsetting.push_back({setting.bInterfaceNumber, setting.bAlternateSetting, setting.bInterfaceClass,
                                       setting.bInterfaceSubClass, setting.bInterfaceProtocol});
        }
        // Added even with no alternate settings, so position i here matches position i in libusb's
        // array.
        config.interface.push_back(std::move(copy));
    }
    libusb_free_config_descriptor(raw);
    return status;
}

int LibUsbBackend::open(UsbDevice device, UsbDeviceHandle& handle) {
    libusb_device_handle* made = nullptr;
    const int status = libusb_open(static_cast<libusb_device*>(device), &made);
    handle = made;
    return status;
}

void LibUsbBackend::close(UsbDeviceHandle handle) { libusb_close(static_cast<libusb_device_handle*>(handle)); }

int LibUsbBackend::getStringDescriptorAscii(UsbDeviceHandle handle, std::uint8_t index, std::string& text, int length) {
    std::vector<unsigned char> buffer(static_cast<std::size_t>(length), 0);
    const int count = libusb_get_string_descriptor_ascii(static_cast<libusb_device_handle*>(handle), index, buffer.data(), length);
    // The count leaves out the terminating null: 12 takes the first 12 bytes, while an error such
    // as -1 empties `text` and is still returned.
    text.assign(reinterpret_cast<const char*>(buffer.data()), count > 0 ? static_cast<std::size_t>(count) : 0u);
    return count;
}

int LibUsbBackend::kernelDriverActive(UsbDeviceHandle handle, int interfaceNumber) {
    return libusb_kernel_driver_active(static_cast<libusb_device_handle*>(handle), interfaceNumber);
}

int LibUsbBackend::detachKernelDriver(UsbDeviceHandle handle, int interfaceNumber) {
    // `UsbBackend` has no call to attach the driver again, so a caller cannot undo this through
    // it.
    return libusb_detach_kernel_driver(static_cast<libusb_device_handle*>(handle), interfaceNumber);
}

UsbBackend& systemUsbBackend() {
    static LibUsbBackend backend;
    return backend;
}

}  // namespace platform::usb
