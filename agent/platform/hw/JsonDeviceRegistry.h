#pragma once
// A device registry read from a JSON file:
//   {"mainPortStatus": 0, "queryStatus": 0,
//    "entries": [{"id": "usb1", "class": "IOUSBHostDevice", "parent": "hub",
//                 "properties": {"idVendor": 1921, "USB Serial Number": "A1", "Removable": true}}]}
// Entries are in registry order; "parent" names the id of an entry anywhere in the file.

#include <string>

#include "platform/hw/DeviceRegistry.h"

namespace platform::hw {

class JsonDeviceRegistry final : public ScriptedDeviceRegistry {
public:
    // A file that cannot be read or understood gives an empty registry and says why in `error`.
    JsonDeviceRegistry(const std::string& path, std::string& error);
};

}  // namespace platform::hw
