#include "dc/NamePattern.h"

// GCC 12 reports a false "may be used uninitialized" inside the instantiated <regex> code.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>

namespace qorv::dc {

bool namePatternFound(const std::string& pattern, const std::string& name) {
    const std::regex compiled(pattern, std::regex::ECMAScript | std::regex::icase);
    return std::regex_search(name, compiled);
}

}  // namespace qorv::dc
