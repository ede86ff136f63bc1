#pragma once
// The key of a cached DLP decision: which application asked about which file with which label.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "dlp/DataLabel.h"

namespace qorv::dlp_engine {

struct DecisionKey {
    std::string app;   // the application's code-signing identifier
    std::string file;  // the file's path; empty when the router asks for every file of a label
    DataLabel label = DataLabel::NONE;

    bool operator==(const DecisionKey&) const = default;
};

struct DecisionKeyHash {
    std::size_t operator()(const DecisionKey& key) const noexcept {
        const std::hash<std::string> hashText;
        return hashText(key.app) ^ hashText(key.file) ^
               static_cast<std::size_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(toInt(key.label))));
    }
};

}  // namespace qorv::dlp_engine
