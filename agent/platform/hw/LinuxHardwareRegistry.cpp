/*
 * Answers the hardware questions by reading small text files under the paths in
 * LinuxHardwareSources. firstLineOf and nonEmpty turn a missing or blank file into an absent
 * value, and the fallbacks rest on that: a query with a second source moves on to it when the
 * first says nothing. Disks and interfaces are sorted before use, because directory order is
 * unspecified. No answer is kept, so each call reads the files again.
 */
#include "platform/hw/LinuxHardwareRegistry.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <fstream>
#include <string_view>

namespace platform::hw {
namespace {

namespace fs = std::filesystem;

// Nothing when the file cannot be opened or is empty; a blank first line gives an empty string
// instead, which nonEmpty turns away. Trailing blanks are cut because parseMac tests the exact
// length and udevSerial builds a file name from the result.
std::optional<std::string> firstLineOf(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\t')) line.pop_back();
    return line;
}

// A value that is present and says something; firmware fills unset fields with blanks.
std::optional<std::string> nonEmpty(std::optional<std::string> value) {
    // find_first_not_of also answers npos for an empty string, so this covers both the empty and
    // the all-spaces value.
    if (!value || value->find_first_not_of(' ') == std::string::npos) return std::nullopt;
    return value;
}

// Accepts six two-digit hex groups with colons between them, 17 characters in all. Group i starts
// at i * 3: for i = 1 the digits are at 3 and 4 and the colon at 5, and "af" gives 10 * 16 + 15 =
// 175. On false `out` may be partly written, so the caller must drop it.
bool parseMac(std::string_view text, std::array<std::uint8_t, 6>& out) {
    if (text.size() != 17) return false;
    for (std::size_t i = 0; i < 6; ++i) {
        unsigned value = 0;
        for (std::size_t j = 0; j < 2; ++j) {
            const char c = text[i * 3 + j];
            unsigned digit;
            if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
            else return false;
            value = value * 16 + digit;
        }
        if (i < 5 && text[i * 3 + 2] != ':') return false;
        out[i] = static_cast<std::uint8_t>(value);
    }
    return true;
}

// The loopback by its interface flags (IFF_LOOPBACK), else by its all-zero address.
bool isLoopback(const fs::path& interface, const std::array<std::uint8_t, 6>& address) {
    if (const auto flags = firstLineOf(interface / "flags")) {
        try {
            // Base 16 lets stoul take the "0x" prefix: 0x9 & 8 is 8, a loopback, while 0x1003 & 8
            // is 0. Text that is no number falls through to the address test.
            return (std::stoul(*flags, nullptr, 16) & 0x8u) != 0;
        } catch (const std::exception&) {
        }
    }
    return std::all_of(address.begin(), address.end(), [](std::uint8_t byte) { return byte == 0; });
}

class LinuxHardwareRegistry final : public HardwareRegistry {
public:
    explicit LinuxHardwareRegistry(LinuxHardwareSources sources) : sources_(std::move(sources)) {}

    std::optional<std::string> platformExpertProperty(std::string_view name) const override {
        const fs::path dmi = sources_.sys / "class/dmi/id";
        if (name == kPlatformUuidProperty) {
            if (auto uuid = nonEmpty(firstLineOf(dmi / "product_uuid"))) return uuid;
            return nonEmpty(firstLineOf(sources_.machineId));
        }
        if (name == kPlatformSerialProperty) return nonEmpty(firstLineOf(dmi / "product_serial"));
        return std::nullopt;
    }

    std::optional<std::vector<MediaService>> mediaServices() const override {
        std::error_code error;
        fs::directory_iterator disks(sources_.sys / "block", error);
        // A directory that cannot be opened is a failed listing, unlike an empty one, which gives
        // an empty list.
        if (error) return std::nullopt;
        std::vector<fs::path> names;
        for (const auto& entry : disks) names.push_back(entry.path());
        std::sort(names.begin(), names.end());
        const std::optional<std::string> bootDisk = rootDiskName();
        std::vector<MediaService> services;
        for (const auto& disk : names) {
            MediaService service;
            // Set to true or false for each disk, never left absent; when the root disk is unknown
            // it is false throughout.
            service.boot = bootDisk && disk.filename() == *bootDisk;
            service.serial = nonEmpty(firstLineOf(disk / "device" / "serial"));
            if (!service.serial) service.serial = nonEmpty(firstLineOf(disk / "serial"));
            if (!service.serial) service.serial = udevSerial(disk);
            services.push_back(std::move(service));
        }
        return services;
    }

    std::optional<std::vector<LinkAddress>> linkAddresses() const override {
        std::error_code error;
        fs::directory_iterator interfaces(sources_.sys / "class/net", error);
        if (error) return std::nullopt;
        struct Interface {
            long index;
            bool backedByDevice;
            bool loopback;
            LinkAddress link;
        };
        std::vector<Interface> found;
        for (const auto& entry : interfaces) {
            Interface interface{};
            interface.link.interfaceName = entry.path().filename().string();
            const auto address = firstLineOf(entry.path() / "address");
            if (!address || !parseMac(*address, interface.link.hardwareAddress)) continue;
            const auto index = firstLineOf(entry.path() / "ifindex");
            try {
                interface.index = index ? std::stol(*index) : 0;
            } catch (const std::exception&) {
                interface.index = 0;
            }
            interface.backedByDevice = fs::exists(entry.path() / "device", error);
            interface.loopback = isLoopback(entry.path(), interface.link.hardwareAddress);
            found.push_back(std::move(interface));
        }
        std::sort(found.begin(), found.end(), [](const Interface& a, const Interface& b) {
            return a.index != b.index ? a.index < b.index : a.link.interfaceName < b.link.interfaceName;
        });
        std::vector<LinkAddress> links;
        const bool hasEn0 = std::any_of(found.begin(), found.end(),
                                        [](const Interface& interface) { return interface.link.interfaceName == "en0"; });
        if (!hasEn0) {
            // With lo (index 1), docker0 (2, no device) and eth0 (3, with a device), the first
            // loop picks eth0, and the result is en0 with eth0's address, then lo, docker0, eth0.
            // The second loop chooses only when the first found nothing.
            const Interface* standIn = nullptr;
            for (const Interface& interface : found) {
                if (interface.backedByDevice && !interface.loopback) {
                    standIn = &interface;
                    break;
                }
            }
            for (const Interface& interface : found) {
                if (standIn != nullptr) break;
                if (!interface.loopback) standIn = &interface;
            }
            if (standIn != nullptr) {
                // Copied, not moved: the original is still to be listed under its own name from
                // `found`, which `standIn` points into.
                LinkAddress en0 = standIn->link;
                en0.interfaceName = "en0";
                links.push_back(std::move(en0));
            }
        }
        for (Interface& interface : found) links.push_back(std::move(interface.link));
        return links;
    }

private:
    std::optional<dev_t> rootDevice() const {
        if (sources_.rootDevice) return sources_.rootDevice;
        struct stat facts {};
        if (::stat("/", &facts) != 0) return std::nullopt;
        return facts.st_dev;
    }

    // The whole disk (e.g. "sda" for the partition "sda2") holding the root file system.
    std::optional<std::string> rootDiskName() const {
        const std::optional<dev_t> device = rootDevice();
        if (!device) return std::nullopt;
        std::error_code error;
        // The entry for 8:2 may resolve to a path ending in sda/sda2. That directory has a
        // "partition" file, so its parent's name, sda, is the disk; 8:0 resolves to sda itself,
        // which has none and gives its own name. For a device number without an entry here
        // canonical fails, and no disk counts as the boot disk.
        const fs::path node = fs::canonical(sources_.sys / "dev/block" /
                                                (std::to_string(major(*device)) + ":" + std::to_string(minor(*device))),
                                            error);
        if (error) return std::nullopt;
        if (fs::exists(node / "partition", error)) return node.parent_path().filename().string();
        return node.filename().string();
    }

    // udev's ID_SERIAL_SHORT of a disk, found by the disk's device number.
    std::optional<std::string> udevSerial(const fs::path& disk) const {
        const auto number = firstLineOf(disk / "dev");  // "major:minor"
        if (!number) return std::nullopt;
        std::ifstream in(sources_.udevData / ("b" + *number));
        constexpr std::string_view kKey = "E:ID_SERIAL_SHORT=";
        std::string line;
        while (std::getline(in, line)) {
            // rfind from position 0 tests only the start of the line. The first matching line
            // decides, even when its value is blank.
            if (line.rfind(kKey, 0) == 0) return nonEmpty(line.substr(kKey.size()));
        }
        return std::nullopt;
    }

    LinuxHardwareSources sources_;
};

}  // namespace

std::unique_ptr<HardwareRegistry> makeLinuxHardwareRegistry(LinuxHardwareSources sources) {
    return std::make_unique<LinuxHardwareRegistry>(std::move(sources));
}

const HardwareRegistry& systemHardwareRegistry() {
    // Built on the first call, and once only even when threads race for it; {} takes the default
    // paths.
    static const std::unique_ptr<HardwareRegistry> registry = makeLinuxHardwareRegistry({});
    return *registry;
}

}  // namespace platform::hw
