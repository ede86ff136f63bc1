#pragma once
// Maps the display name of a hardware port (e.g. "Wi-Fi") to the BSD name of the interface
// behind it.

#include <string>
#include <utility>

#include "platform/net/NetworkInterfaceSource.h"

class NetworkInterface {
public:
    explicit NetworkInterface(platform::NetworkInterfaceSource& source) : source_(source) {}

    // (true, BSD name) for the first interface whose display name is exactly `hardwarePort`;
    // otherwise (false, the error text), which is also logged. Throws nothing.
    std::pair<bool, std::string> getDeviceInterfaceType(const std::string& hardwarePort);

    // A display name as text; names that do not fit the 256-byte buffer (over 255 bytes) throw.
    static std::string convertCFStringToStdString(const std::string& name);

private:
    platform::NetworkInterfaceSource& source_;
};
