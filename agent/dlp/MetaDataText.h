#pragma once
// Small text rules of file description: extensions, blanks, the dates document tools write, and
// developer names in certificate names.

#include <cstdint>
#include <string>

namespace qorv {

// The extension of the path's last component with its dot, as std::filesystem defines it (only
// the last dot counts; "x.tar.gz" gives ".gz", ".profile" and "README" give none); empty on any
// exception.
std::string getFileExtension(const std::string& path);

// Without spaces, tabs, carriage returns and line feeds at either end.
std::string trim(const std::string& text);

// "%Y:%m:%d %H:%M:%S" read as local time with daylight saving taken as off, in Unix seconds. A
// text that does not read leaves the calendar fields zeroed; callers must not rely on the value.
std::int64_t parseDate(const std::string& text);

// "Developer ID Application: Foo Corp (TEAM)" gives "Foo Corp": the part between the first ": "
// and the first " (" after it; any other text comes back unchanged.
std::string extractDeveloperName(const std::string& text);

}  // namespace qorv
