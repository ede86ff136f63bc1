/*
 * Lists the machine's network interfaces by asking getifaddrs for its address list and reducing
 * that to one entry per name.
 */
#include <ifaddrs.h>

#include <algorithm>
#include <memory>

#include "platform/net/NetworkInterfaceSource.h"

namespace platform {

std::optional<std::vector<NetworkInterfaceEntry>> IfaddrsNetworkInterfaceSource::copyAllInterfaces() {
    ifaddrs* first = nullptr;
    if (::getifaddrs(&first) != 0) return std::nullopt;
    // Frees the list on every way out, an exception from the vector included.
    const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> list(first, &::freeifaddrs);
    std::vector<NetworkInterfaceEntry> interfaces;
    // One entry per address: keep each name once, in the order first seen.
    for (const ifaddrs* entry = first; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_name == nullptr) continue;
        const std::string name = entry->ifa_name;
        const bool seen = std::any_of(interfaces.begin(), interfaces.end(),
                                      [&](const NetworkInterfaceEntry& known) { return known.bsdName == name; });
        // The list lo, eth0, lo, eth0 gives lo and eth0; the one name serves as display name and
        // BSD name alike.
        if (!seen) interfaces.push_back({name, name});
    }
    return interfaces;
}

NetworkInterfaceSource& systemNetworkInterfaces() {
    static IfaddrsNetworkInterfaceSource source;
    return source;
}

}  // namespace platform
