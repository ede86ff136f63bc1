#pragma once
// The registry on Linux, read from sysfs: DMI for the platform device (the machine id when the
// firmware gives no UUID), the disk holding the root file system as the boot medium (its serial
// from sysfs, else from udev's database), and the network interfaces' addresses. The Mac's "en0"
// is the first interface backed by a device (lowest index); it also keeps its own name.
//
// Nothing here fails: what cannot be read is absent, and the hardware id still forms.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "platform/hw/HardwareRegistry.h"

namespace platform::hw {

struct LinuxHardwareSources {
    std::filesystem::path sys = "/sys";
    std::filesystem::path machineId = "/etc/machine-id";
    std::filesystem::path udevData = "/run/udev/data";
    // The device number of the root file system; nothing: stat("/") when asked.
    std::optional<dev_t> rootDevice;
};

std::unique_ptr<HardwareRegistry> makeLinuxHardwareRegistry(LinuxHardwareSources sources);

}  // namespace platform::hw
