#include "ac/ActionMap.h"

#include <algorithm>
#include <vector>

std::string actionMapSignature(const qorv::signatureUpdate::ActionMap& map) {
    std::vector<std::string> entries;
    entries.reserve(map.size());
    for (const auto& [key, info] : map) {
        std::vector<std::string> publishers(info.publishers.begin(), info.publishers.end());
        std::sort(publishers.begin(), publishers.end());
        std::string entry = key + "=" + std::to_string(static_cast<int>(info.action)) + ":";
        for (const std::string& publisher : publishers) entry += publisher + ",";
        entries.push_back(std::move(entry));
    }
    std::sort(entries.begin(), entries.end());
    std::string signature;
    for (const std::string& entry : entries) signature += entry + ";";
    return signature;
}
