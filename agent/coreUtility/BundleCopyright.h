#pragma once
// The copyright line an application bundle declares about itself.

#include <string>

// The bundle's "NSHumanReadableCopyright" value (from Contents/Info.plist of the bundle folder at
// `bundlePath`, a place on disk taken as given, as for every bundle path) as UTF-8; empty when the
// path is not a bundle or the key is missing.
std::string getCopyrightString(const std::string& bundlePath);
