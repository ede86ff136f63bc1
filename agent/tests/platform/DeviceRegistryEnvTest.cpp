// The daemon's device registry is the JSON file named by ZEPH_DEVICE_REGISTRY. It is read once
// per process, so this program holds this one test.

#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/hw/DeviceRegistry.h"

TEST(SystemDeviceRegistry, ReadsTheFileTheEnvironmentNames) {
    ASSERT_EQ(::setenv("ZEPH_DEVICE_REGISTRY", DEVICE_REGISTRY_FIXTURE, 1), 0);
    const auto& registry = platform::hw::systemDeviceRegistry();
    const auto usbDevices = registry.matchClass("IOUSBDevice");
    ASSERT_TRUE(usbDevices.has_value());
    EXPECT_EQ(usbDevices->services.size(), 2u);
    unsigned port = 0;
    EXPECT_EQ(registry.mainPort(port), platform::hw::KERN_SUCCESS);
}
