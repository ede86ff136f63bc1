#pragma once
// The exception lists of the published device-control policy, compiled once per policy document
// so that a decision on a large list tries only the exceptions that can fit the device rather
// than every one. The index only narrows: each exception it offers is still judged by the
// classification matcher, in the list's key order, so the answer (and the message left behind)
// is the one the walk of the whole list gives.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dc/NamePattern.h"
#include "dc/ZephDevice.h"

namespace qorv::dc_evaluator {

// One kind's exceptions of one device-control policy (`exceptions` of a kind's section).
class ExceptionIndex {
public:
    struct Entry {
        const std::string* key;              // the exception's key
        const nlohmann::json* exception;
        const std::string* classificationId;  // null when absent or not a text: the walk skips it
    };

    // `document` and `exceptions` (an object inside it) outlive the index.
    ExceptionIndex(const nlohmann::json& document, const nlohmann::json& exceptions);

    // Every exception, in key order.
    const std::vector<Entry>& entries() const { return entries_; }
    // The positions of the exceptions that can fit the device, ascending.
    std::vector<std::uint32_t> candidates(const qorv::dc::ZephUsbShapedDevice& device) const;

private:
    std::vector<Entry> entries_;
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> byKindAndVid_;
    std::unordered_map<std::string, std::vector<std::uint32_t>> byKindAndSerial_;
    // Named by neither, but by a name pattern: found through one set of patterns per kind.
    struct Patterns {
        qorv::dc::NamePatternSet set;
        std::vector<std::uint32_t> positions;  // by pattern number
    };
    std::unordered_map<std::uint32_t, Patterns> byKindAndPattern_;
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> byKindOnly_;  // any other
};

// Whether the index may answer for this device: the kinds the matcher judges by vendor id,
// serial number and name.
const qorv::dc::ZephUsbShapedDevice* indexedDevice(const qorv::dc::ZephDeviceBase* device);

// The exception indexes of one policy document, which they keep alive.
class CompiledDevicePolicy {
public:
    explicit CompiledDevicePolicy(std::shared_ptr<const nlohmann::json> document);

    bool isFor(const nlohmann::json& document) const { return &document == document_.get(); }
    // Null when the policy or the kind has no exception object.
    const ExceptionIndex* find(const std::string& policyId, std::string_view kindKey) const;

private:
    std::shared_ptr<const nlohmann::json> document_;
    std::unordered_map<std::string, ExceptionIndex> indexes_;  // policy id + '\0' + kind key
};

// Compiles and publishes the policy document in force; decisions on that very document use it.
void publishDevicePolicy(std::shared_ptr<const nlohmann::json> document);
// The compiled policy last published; null before the first.
std::shared_ptr<const CompiledDevicePolicy> publishedDevicePolicy();

}  // namespace qorv::dc_evaluator
