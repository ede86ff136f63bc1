#pragma once
// USB storage: device-control module "USB". Its sweep unmounts, remounts read-only or remounts
// read-write every attached external disk as the policy decides; the mount path asks it for the
// decision on one disk.

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

#include "coreUtility/ActionToApply.h"
#include "dc/Dc.h"
#include "dc/ZephDevice.h"
#include "platform/hw/DeviceRegistry.h"

// What the module works with; the registry must outlive it.
struct UsbStorageParts {
    const platform::hw::DeviceRegistry& registry = platform::hw::systemDeviceRegistry();
    std::function<nlohmann::json()> policyDocument = [] { return nlohmann::json::object(); };  // a copy of the policy in force
};

class usbstgDevDc : public Dc {
public:
    explicit usbstgDevDc(UsbStorageParts parts = {});

    void allowAll() override;
    void blockAll() override;
    // Sweeps the external disks when the global action changed since the last sweep.
    void applyPolicy() override;
    void parseJsonForGlobalAction(const nlohmann::json& document) override;
    void printGlobalAction() override;

    // The decision on one disk; the global action also stands for the USB port's.
    ACTION_WITH_OTHER_INFO getActionTypeForUsbStg(qorv::dc::ZephDeviceBase* device, const nlohmann::json& policyDocument);
    // `diskutil unmountDisk` for each name; stops at the first failure.
    bool unmountDevices(const std::vector<std::string>& names);
    // Enforces the decision on one attached disk; catches its own exceptions.
    void processDevice(const std::string& path);

    // The notice when the family turns to block (see BlockNotice.h).
    void showNotification();

private:
    UsbStorageParts parts_;
    ACTION_TO_APPLY lastAction = ACTION_ALLOW;         // the global action at the previous policy read
    ACTION_TO_APPLY lastAppliedAction = ACTION_ALLOW;  // the global action at the end of the last sweep
};
