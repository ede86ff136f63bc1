#include "coreUtility/BundleCopyright.h"

#include <map>

#include "coreUtility/InfoPlist.h"

std::string getCopyrightString(const std::string& bundlePath) {
    std::map<std::string, std::string> strings;
    if (!coreUtility::readInfoPlistStrings(bundlePath, strings)) return {};
    const auto copyright = strings.find("NSHumanReadableCopyright");
    return copyright == strings.end() ? std::string() : copyright->second;
}
