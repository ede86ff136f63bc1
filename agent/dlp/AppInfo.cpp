#include "dlp/AppInfo.h"

#include <map>

#include "coreUtility/InfoPlist.h"

bool getAppInfo(const std::string& bundlePath, qorv::_FILEINFO& info) {
    info = qorv::_FILEINFO{};
    std::map<std::string, std::string> strings;
    if (!coreUtility::readInfoPlistStrings(bundlePath, strings)) return false;
    if (const auto executable = strings.find("CFBundleExecutable"); executable != strings.end()) {
        info.fileName = executable->second + ".app";
    }
    if (const auto version = strings.find("CFBundleShortVersionString"); version != strings.end()) {
        info.productVersionNum = version->second;
    }
    if (const auto identifier = strings.find("CFBundleIdentifier"); identifier != strings.end()) {
        info.bundleIdentifier = identifier->second;
    }
    return true;
}
