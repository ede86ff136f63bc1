// The registry on Linux: DMI for the platform device, the block devices for the media (the disk
// holding the root file system counts as the boot medium), and getifaddrs' packet entries for the
// link-level addresses.

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if_arp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/hw/HardwareRegistry.h"

namespace platform::hw {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> firstLineOf(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    return line;
}

// The whole disk (e.g. "sda" for the partition "sda2") holding the root file system.
std::optional<std::string> rootDiskName() {
    struct stat facts {};
    if (::stat("/", &facts) != 0) return std::nullopt;
    std::error_code error;
    const fs::path device = fs::canonical(
        "/sys/dev/block/" + std::to_string(major(facts.st_dev)) + ":" + std::to_string(minor(facts.st_dev)), error);
    if (error) return std::nullopt;
    if (fs::exists(device / "partition", error)) return device.parent_path().filename().string();
    return device.filename().string();
}

class LinuxHardwareRegistry final : public HardwareRegistry {
public:
    std::optional<std::string> platformExpertProperty(std::string_view name) const override {
        if (name == kPlatformUuidProperty) return firstLineOf("/sys/class/dmi/id/product_uuid");
        if (name == kPlatformSerialProperty) return firstLineOf("/sys/class/dmi/id/product_serial");
        return std::nullopt;
    }

    std::optional<std::vector<MediaService>> mediaServices() const override {
        std::error_code error;
        fs::directory_iterator disks("/sys/block", error);
        if (error) return std::nullopt;
        std::vector<fs::path> names;
        for (const auto& entry : disks) names.push_back(entry.path());
        std::sort(names.begin(), names.end());
        const std::optional<std::string> bootDisk = rootDiskName();
        std::vector<MediaService> services;
        for (const auto& disk : names) {
            MediaService service;
            service.boot = bootDisk && disk.filename() == *bootDisk;
            service.serial = firstLineOf(disk / "device" / "serial");
            if (!service.serial) service.serial = firstLineOf(disk / "serial");
            services.push_back(std::move(service));
        }
        return services;
    }

    std::optional<std::vector<LinkAddress>> linkAddresses() const override {
        ifaddrs* list = nullptr;
        if (::getifaddrs(&list) != 0) return std::nullopt;
        std::vector<LinkAddress> links;
        for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
            if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET) continue;
            const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
            if (link->sll_halen != 6) continue;
            LinkAddress address;
            address.interfaceName = entry->ifa_name;
            std::copy_n(link->sll_addr, 6, address.hardwareAddress.begin());
            links.push_back(std::move(address));
        }
        ::freeifaddrs(list);
        return links;
    }
};

}  // namespace

const HardwareRegistry& systemHardwareRegistry() {
    static const LinuxHardwareRegistry registry;
    return registry;
}

}  // namespace platform::hw
