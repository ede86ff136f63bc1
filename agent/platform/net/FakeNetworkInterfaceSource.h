#pragma once
// A network interface list that a test sets, or a failed listing.

#include <mutex>
#include <utility>

#include "platform/net/NetworkInterfaceSource.h"

namespace platform {

class FakeNetworkInterfaceSource final : public NetworkInterfaceSource {
public:
    std::optional<std::vector<NetworkInterfaceEntry>> copyAllInterfaces() override {
        std::lock_guard lock(mutex_);
        ++listings_;
        return interfaces_;
    }

    // Nothing: the listing fails.
    void setInterfaces(std::optional<std::vector<NetworkInterfaceEntry>> interfaces) {
        std::lock_guard lock(mutex_);
        interfaces_ = std::move(interfaces);
    }

    int listings() const {
        std::lock_guard lock(mutex_);
        return listings_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<std::vector<NetworkInterfaceEntry>> interfaces_{std::vector<NetworkInterfaceEntry>{}};
    int listings_ = 0;
};

}  // namespace platform
