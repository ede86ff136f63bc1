#pragma once
// The information dictionary of an application bundle (Contents/Info.plist).

#include <map>
#include <string>

namespace coreUtility {

// The text values of the dictionary of the bundle folder at `bundlePath`, a place on disk taken
// as given. Only an XML property list of at most 1 MiB is read: a binary, broken or larger file,
// or a path that is not a folder, counts as a bundle without a dictionary (false). Entries whose
// value is not a <string> are left out.
bool readInfoPlistStrings(const std::string& bundlePath, std::map<std::string, std::string>& strings);

// One value of the dictionary of the bundle at `bundlePath` (Contents/Info.plist, or Info.plist
// at the bundle's root when the first does not exist), read afresh, as text: a string of fewer
// than 1024 UTF-8 bytes as itself, a number, date or boolean as its plist text ("true", "false"),
// anything else (a container, a longer string, no such key, no readable dictionary) "".
std::string infoPlistValueText(const std::string& bundlePath, const std::string& key);

}  // namespace coreUtility
