#pragma once
// One installed program as the package collector reports it; it rides in package events.

#include <cstdint>
#include <string>

struct ApplicationClass {
    std::string displayName;
    std::string installLocation;
    std::string version;
    std::string icon;
    std::string uninstallStr;
    std::string publisher;
    std::string size;         // as text, e.g. "1234 KB"
    std::string installedOn;  // install date as text
    std::uint32_t architecture = 0;  // wire `Architecture`: 0 unknown, 1 x86, 2 x64
};
