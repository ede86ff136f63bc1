#pragma once
// An application bundle's facts from its information dictionary.

#include <string>

#include "dlp/FileDescription.h"

// Resets `info`, then fills `fileName` (the bundle's executable name followed by ".app"),
// `productVersionNum` and `bundleIdentifier` from Contents/Info.plist of the bundle folder at
// `bundlePath` (a place on disk, taken as given). False when the bundle has no readable
// dictionary.
bool getAppInfo(const std::string& bundlePath, qorv::_FILEINFO& info);
