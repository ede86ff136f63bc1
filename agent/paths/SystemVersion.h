#pragma once
// The operating system's version property list (SystemVersion.plist under the root), read by the
// daemon's start-up and the tray app alike.

#include <string>

namespace zeph::systemVersion {

// The text of the list at `path` (the fixed path resolved under the caller's root); empty when it
// cannot be read.
std::string readPlist(const std::string& path);

// The value of one string key of the list; empty when missing.
std::string value(const std::string& plist, const std::string& key);

}  // namespace zeph::systemVersion
