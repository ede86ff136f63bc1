#pragma once
// The hardware facts the daemon reads from the I/O registry and the interface list: properties of
// the platform expert device, the media services, and the link-level addresses of the network
// interfaces. On the Mac these come from IOKit and getifaddrs; here from DMI, the block devices
// and getifaddrs (packet family), or from a test's fake.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::hw {

inline constexpr std::string_view kPlatformUuidProperty = "IOPlatformUUID";
inline constexpr std::string_view kPlatformSerialProperty = "IOPlatformSerialNumber";

// One service of the "IOMedia" class, by the two properties the daemon reads.
struct MediaService {
    std::optional<bool> boot;           // the "Boot" property; nothing when absent
    std::optional<std::string> serial;  // the "IOMediaSerial" text; nothing when absent
};

// One link-level entry of the interface address list.
struct LinkAddress {
    std::string interfaceName;
    std::array<std::uint8_t, 6> hardwareAddress{};
};

class HardwareRegistry {
public:
    virtual ~HardwareRegistry() = default;

    // A text property of the one "IOPlatformExpertDevice" service; nothing when absent.
    virtual std::optional<std::string> platformExpertProperty(std::string_view name) const = 0;
    // The "IOMedia" services in the iterator's order; nothing when the matching call fails.
    virtual std::optional<std::vector<MediaService>> mediaServices() const = 0;
    // The link-level entries of the interface address list, from its head; nothing when the
    // list cannot be read.
    virtual std::optional<std::vector<LinkAddress>> linkAddresses() const = 0;
};

// This machine's registry; lives for the whole process.
const HardwareRegistry& systemHardwareRegistry();

// Answers whatever a test sets; every member may be changed between calls.
class FakeHardwareRegistry final : public HardwareRegistry {
public:
    std::optional<std::string> platformUuid;
    std::optional<std::string> platformSerial;
    std::optional<std::vector<MediaService>> media = std::vector<MediaService>{};
    std::optional<std::vector<LinkAddress>> links = std::vector<LinkAddress>{};

    std::optional<std::string> platformExpertProperty(std::string_view name) const override {
        if (name == kPlatformUuidProperty) return platformUuid;
        if (name == kPlatformSerialProperty) return platformSerial;
        return std::nullopt;
    }
    std::optional<std::vector<MediaService>> mediaServices() const override { return media; }
    std::optional<std::vector<LinkAddress>> linkAddresses() const override { return links; }
};

}  // namespace platform::hw
