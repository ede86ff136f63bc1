#pragma once
// The registry on Linux, read from sysfs: DMI for the platform device (the machine id when the
// firmware gives no UUID), the disk holding the root file system as the boot medium (its serial
// from sysfs, else from udev's database), and the network interfaces' addresses. Linux seldom has
// an interface named "en0", which the Mac's identity reads: when none has that name, the first
// interface backed by a device (lowest index), else the first other non-loopback interface with a
// 6-byte address, is also reported as "en0"; it keeps its own name too.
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
