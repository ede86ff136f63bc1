#pragma once
// USB devices as the portable-device sweep reads them, shaped after libusb: a context, a device
// list, descriptors, open and close, ASCII string descriptors and the kernel-driver check and
// detach. Status codes are libusb's (0 success, negative errors). `LibUsbBackend` is the real
// one; `FakeUsbBackend` a scripted device set for tests.

#include <cstdint>
#include <string>
#include <vector>

namespace platform::usb {

inline constexpr int LIBUSB_SUCCESS = 0;
inline constexpr int LIBUSB_ERROR_IO = -1;
inline constexpr int LIBUSB_ERROR_ACCESS = -3;
inline constexpr int LIBUSB_ERROR_NOT_FOUND = -5;
inline constexpr int LIBUSB_ERROR_OTHER = -99;

// Opaque handles of the backend that made them.
using UsbContext = void*;
using UsbDeviceList = void*;
using UsbDevice = void*;
using UsbDeviceHandle = void*;

struct UsbDeviceDescriptor {
    std::uint8_t bDeviceClass = 0;
    std::uint16_t idVendor = 0;
    std::uint16_t idProduct = 0;
    std::uint8_t iSerialNumber = 0;
    std::uint8_t bNumConfigurations = 0;
};

struct UsbInterfaceSetting {
    std::uint8_t bInterfaceNumber = 0;
    std::uint8_t bAlternateSetting = 0;
    std::uint8_t bInterfaceClass = 0;
    std::uint8_t bInterfaceSubClass = 0;
    std::uint8_t bInterfaceProtocol = 0;
};

// One interface with its alternate settings.
struct UsbInterface {
    std::vector<UsbInterfaceSetting> altsetting;
};

struct UsbConfigDescriptor {
    std::vector<UsbInterface> interface;
};

class UsbBackend {
public:
    virtual ~UsbBackend() = default;

    virtual int init(UsbContext& context) = 0;
    virtual void exit(UsbContext context) = 0;
    // The number of devices, or a negative status.
    virtual long getDeviceList(UsbContext context, UsbDeviceList& list, std::vector<UsbDevice>& devices) = 0;
    // Frees the list and unreferences its devices.
    virtual void freeDeviceList(UsbDeviceList list) = 0;
    virtual int getDeviceDescriptor(UsbDevice device, UsbDeviceDescriptor& descriptor) = 0;
    // The descriptor is copied out; nothing stays to be freed.
    virtual int getConfigDescriptor(UsbDevice device, std::uint8_t index, UsbConfigDescriptor& config) = 0;
    virtual int open(UsbDevice device, UsbDeviceHandle& handle) = 0;
    virtual void close(UsbDeviceHandle handle) = 0;
    // At most `length` - 1 characters into `text`; the count or a negative status.
    virtual int getStringDescriptorAscii(UsbDeviceHandle handle, std::uint8_t index, std::string& text, int length) = 0;
    // 1 when a kernel driver is active on the interface, 0 when none, or a negative status.
    virtual int kernelDriverActive(UsbDeviceHandle handle, int interfaceNumber) = 0;
    virtual int detachKernelDriver(UsbDeviceHandle handle, int interfaceNumber) = 0;
};

// libusb-1.0 on this machine; without usbfs its `init` fails.
class LibUsbBackend final : public UsbBackend {
public:
    int init(UsbContext& context) override;
    void exit(UsbContext context) override;
    long getDeviceList(UsbContext context, UsbDeviceList& list, std::vector<UsbDevice>& devices) override;
    void freeDeviceList(UsbDeviceList list) override;
    int getDeviceDescriptor(UsbDevice device, UsbDeviceDescriptor& descriptor) override;
    int getConfigDescriptor(UsbDevice device, std::uint8_t index, UsbConfigDescriptor& config) override;
    int open(UsbDevice device, UsbDeviceHandle& handle) override;
    void close(UsbDeviceHandle handle) override;
    int getStringDescriptorAscii(UsbDeviceHandle handle, std::uint8_t index, std::string& text, int length) override;
    int kernelDriverActive(UsbDeviceHandle handle, int interfaceNumber) override;
    int detachKernelDriver(UsbDeviceHandle handle, int interfaceNumber) override;
};

// The daemon's backend: libusb. Lives for the process.
UsbBackend& systemUsbBackend();

}  // namespace platform::usb
