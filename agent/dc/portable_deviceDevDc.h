#pragma once
// Portable devices (phones, cameras, media players): device-control module "Portable". Its sweep
// finds the portable USB devices by their interfaces and detaches the kernel drivers of those
// the policy blocks; the user-client open path asks it for the decision on one device.

#include <nlohmann/json.hpp>

#include <functional>

#include "coreUtility/ActionToApply.h"
#include "dc/Dc.h"
#include "dc/ZephDevice.h"
#include "platform/usb/UsbBackend.h"

// What the module works with; the backend must outlive it.
struct PortableDeviceParts {
    platform::usb::UsbBackend& usb = platform::usb::systemUsbBackend();
    std::function<nlohmann::json()> policyDocument = [] { return nlohmann::json::object(); };  // a copy of the policy in force
};

class portable_deviceDevDc : public Dc {
public:
    explicit portable_deviceDevDc(PortableDeviceParts parts = {});

    void allowAll() override;
    void blockAll() override;
    // The sweep, on every pass.
    void applyPolicy() override;
    void parseJsonForGlobalAction(const nlohmann::json& document) override;
    void printGlobalAction() override;

    // The decision on one device; the global action also stands for the USB port's.
    ACTION_WITH_OTHER_INFO getActionTypeForportable_device(qorv::dc::ZephDeviceBase* device, const nlohmann::json& policyDocument);
    // A communications (ACM or Ethernet control) or still-image interface in configuration 0.
    bool isMobileDevice(platform::usb::UsbDevice device);
    // The sweep over every USB device.
    void processDevice();

    // The notice when the family turns to block (see BlockNotice.h).
    void showNotification();

private:
    // Detaches the active kernel drivers of every interface setting of every configuration.
    void detachKernelDrivers(platform::usb::UsbDevice device, platform::usb::UsbDeviceHandle handle,
                             const platform::usb::UsbDeviceDescriptor& descriptor);

    PortableDeviceParts parts_;
    ACTION_TO_APPLY lastAction = ACTION_ALLOW;  // the global action at the previous policy read
};
