#pragma once
// The device records that device-control decisions are made about: a kind, a name and, for
// USB-shaped devices, the vendor id, product id, serial number and instance id the classification
// matcher compares. A producer fills one record per decision and hands it on as a
// `std::shared_ptr<ZephDeviceBase>`.

#include <cstdint>
#include <string>
#include <string_view>

namespace qorv::dc {

enum ZEPH_DEVICE_TYPE_ENUM : std::uint32_t {
    USB_STG = 1,
    SERIAL_PORT = 2,
    PORTABLE_DEVICE = 3,
    WEBCAM = 4,
    PRINTER = 5,
    CD_DVD = 6,
    FLOPPY = 7,
    BLUETOOTH = 8,
    UNKNOWN = 9,
};

// The enumerator name of a kind; empty for 0 and anything above 9.
std::string_view deviceTypeName(std::uint32_t deviceType) noexcept;

class ZephDeviceBase {
public:
    virtual ~ZephDeviceBase() = default;

    std::string deviceName;
    ZEPH_DEVICE_TYPE_ENUM deviceType{};  // every derived constructor sets it

protected:
    ZephDeviceBase() = default;
    ZephDeviceBase(const ZephDeviceBase&) = default;
    ZephDeviceBase& operator=(const ZephDeviceBase&) = default;
};

// The four USB facts the matcher's USB-shaped rule reads.
class ZephUsbShapedDevice : public ZephDeviceBase {
public:
    std::string serialNum;
    std::string deviceInstanceId;  // no producer fills it
    std::uint32_t vid = 0;
    std::uint32_t pid = 0;

    void setVid(const std::uint32_t& value) { vid = value; }
    void setPid(const std::uint32_t& value) { pid = value; }
    void setDeviceName(const std::string& value) { deviceName = value; }
    void setSerialNum(const std::string& value) { serialNum = value; }

protected:
    explicit ZephUsbShapedDevice(ZEPH_DEVICE_TYPE_ENUM type) { deviceType = type; }
};

class ZephDeviceUsbStg final : public ZephUsbShapedDevice {
public:
    ZephDeviceUsbStg() : ZephUsbShapedDevice(USB_STG) { reset(); }
    // Empties the texts and zeroes the ids; the kind stays.
    void reset();
};

class ZephDevicePortable final : public ZephUsbShapedDevice {
public:
    ZephDevicePortable() : ZephUsbShapedDevice(PORTABLE_DEVICE) {}
};

class ZephDeviceWebcam final : public ZephUsbShapedDevice {
public:
    ZephDeviceWebcam() : ZephUsbShapedDevice(WEBCAM) {}
};

class ZephDeviceSerialPort final : public ZephUsbShapedDevice {
public:
    ZephDeviceSerialPort() : ZephUsbShapedDevice(SERIAL_PORT) {}
};

class ZephDevicePrinter final : public ZephDeviceBase {
public:
    ZephDevicePrinter() { deviceType = PRINTER; }
};

}  // namespace qorv::dc
