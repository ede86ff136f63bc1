/*
 * Narrows the exceptions of a device kind to those worth giving to the classification matcher. The
 * ExceptionIndex constructor files each usable exception in one list, chosen by vendor id, serial
 * number, name pattern or kind alone; candidates joins the lists that match a device and restores
 * key order. CompiledDevicePolicy builds one such index for each policy and kind that has an
 * exception object. publishDevicePolicy then swaps the finished set into a single shared slot,
 * from which decisions load it. The indexes hold pointers into the JSON document, so it must stay
 * alive and unchanged while they are in use.
 */
#include "dc/ExceptionIndex.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <utility>

#include "coreUtility/JsonMember.h"
#include "dc/DeviceClassificationMatcher.h"

namespace qorv::dc_evaluator {

namespace {

using nlohmann::json;

// The kinds' sections that hold exceptions.
constexpr std::array<std::string_view, 9> kKindKeys{"usb_storage_device", "portable_device", "webcam",
                                                    "local_printer",      "bluetooth",       "wifi",
                                                    "network_share",      "cd_dvd",          "serial_port"};

// The kind fills the upper 32 bits and the vendor id the lower, so two pairs never share a key:
// kind 3 with 0x1234 gives 0x0000000300001234. The kind is widened first because a 32-bit value
// cannot be shifted by 32.
std::uint64_t kindAndVid(std::uint32_t kind, std::uint32_t vid) { return (std::uint64_t{kind} << 32) | vid; }

// The zero byte ends the digits of the kind. Without it, kind 1 with serial "23" and kind 12 with
// serial "3" would both give "123".
std::string kindAndSerial(std::uint32_t kind, const std::string& serial) {
    return std::to_string(kind) + '\0' + serial;
}

// Used both to fill and to search the map, so the two cannot drift apart. The kind keys contain no
// zero byte, so the last one always marks where the policy id ends.
std::string indexKey(const std::string& policyId, std::string_view kindKey) {
    return policyId + '\0' + std::string(kindKey);
}

// Null stands for "no list", which candidates passes over. The pointer refers into the map and
// lasts only while that entry does.
template <typename Map, typename Key>
const std::vector<std::uint32_t>* listOf(const Map& map, const Key& key) {
    const auto found = map.find(key);
    return found == map.end() ? nullptr : &found->second;
}

}  // namespace

ExceptionIndex::ExceptionIndex(const json& document, const json& exceptions) {
    const json* section = coreUtility::memberOf(document, "classification");
    const json* devices = section ? coreUtility::memberOf(*section, "device") : nullptr;
    entries_.reserve(exceptions.size());
    for (auto item = exceptions.begin(); item != exceptions.end(); ++item) {
        const json* id = coreUtility::memberOf(item.value(), "device_classification_id");
        const std::string* classificationId = id != nullptr && id->is_string() ? &id->get_ref<const std::string&>() : nullptr;
        const auto position = static_cast<std::uint32_t>(entries_.size());
        // Every exception gets an entry, even one without a usable id, so that positions follow
        // key order. The key pointer refers to the key stored in the document, not to the
        // iterator.
        entries_.push_back({&item.key(), &item.value(), classificationId});
        // Such an entry is in no list and is never a candidate. If it has an id,
        // applyIndexedExceptions can still evaluate it for its message.
        if (classificationId == nullptr || devices == nullptr) continue;
        const json* classification = coreUtility::memberOf(*devices, *classificationId);
        const auto requirement = classification ? qorv::dc::usbShapedRequirement(*classification) : std::nullopt;
        if (!requirement) continue;  // no device of these kinds fits it
        // The branches exclude one another, so a position is filed once and candidates returns no
        // duplicates. An exception that asks for a vendor id and a serial is filed by vendor id
        // only; the matcher checks the rest.
        if (requirement->vid) {
            byKindAndVid_[kindAndVid(requirement->kind, *requirement->vid)].push_back(position);
        } else if (requirement->serial) {
            byKindAndSerial_[kindAndSerial(requirement->kind, *requirement->serial)].push_back(position);
        } else if (requirement->namePattern) {
            Patterns& patterns = byKindAndPattern_[requirement->kind];
            if (const auto number = patterns.set.add(*requirement->namePattern)) {
                // Pattern number 2 needs at least three slots; max keeps the vector from
                // shrinking.
                patterns.positions.resize(std::max<std::size_t>(patterns.positions.size(), *number + 1));
                patterns.positions[*number] = position;
            } else {
                // A pattern the set refuses is offered to every device of the kind, so that the
                // matcher judges it alone.
                byKindOnly_[requirement->kind].push_back(position);
            }
        } else {
            byKindOnly_[requirement->kind].push_back(position);
        }
    }
    // A set that cannot be built offers all its exceptions.
    for (auto& [kind, patterns] : byKindAndPattern_) {
        if (patterns.set.compile()) continue;
        auto& always = byKindOnly_[kind];
        always.insert(always.end(), patterns.positions.begin(), patterns.positions.end());
        std::sort(always.begin(), always.end());
        // Without this the moved positions would be offered twice, since candidates adds this list
        // whenever the set cannot answer.
        patterns.positions.clear();
    }
}

std::vector<std::uint32_t> ExceptionIndex::candidates(const qorv::dc::ZephUsbShapedDevice& device) const {
    const auto kind = static_cast<std::uint32_t>(device.deviceType);
    std::vector<std::uint32_t> positions;
    const auto add = [&](const std::vector<std::uint32_t>* list) {
        if (list != nullptr) positions.insert(positions.end(), list->begin(), list->end());
    };
    add(listOf(byKindAndVid_, kindAndVid(kind, device.vid)));
    // The device's serial is brought into its comparable form first; a lookup hits only if the
    // serials filed by the constructor have that same form.
    add(listOf(byKindAndSerial_, kindAndSerial(kind, qorv::dc::comparableSerial(device.serialNum))));
    add(listOf(byKindOnly_, kind));
    if (const auto patterns = byKindAndPattern_.find(kind); patterns != byKindAndPattern_.end()) {
        // An empty answer means that no pattern fits and adds nothing; only a missing answer leads
        // to the branch that adds them all.
        if (const auto found = patterns->second.set.found(device.deviceName)) {
            for (const int number : *found) positions.push_back(patterns->second.positions[static_cast<std::size_t>(number)]);
        } else {
            add(&patterns->second.positions);  // the set cannot tell: every pattern is tried
        }
    }
    // The lists are joined one after another: {1, 5} by vendor id and {0, 3} by kind become {0, 1,
    // 3, 5}. The caller takes the first that fits, so this order decides which exception wins.
    std::sort(positions.begin(), positions.end());
    return positions;
}

// Null means that the caller has to walk the list, not that the device is refused. A record whose
// class does not match its deviceType also gives null, through the failed dynamic_cast.
const qorv::dc::ZephUsbShapedDevice* indexedDevice(const qorv::dc::ZephDeviceBase* device) {
    if (device == nullptr) return nullptr;
    // The record's class must be the one the matcher expects for its kind, or the matcher refuses it.
    switch (device->deviceType) {
        case qorv::dc::USB_STG: return dynamic_cast<const qorv::dc::ZephDeviceUsbStg*>(device);
        case qorv::dc::SERIAL_PORT: return dynamic_cast<const qorv::dc::ZephDeviceSerialPort*>(device);
        case qorv::dc::PORTABLE_DEVICE: return dynamic_cast<const qorv::dc::ZephDevicePortable*>(device);
        case qorv::dc::WEBCAM: return dynamic_cast<const qorv::dc::ZephDeviceWebcam*>(device);
        default: return nullptr;
    }
}

// The document is moved into the member first, and the indexes point into that shared object. A
// null document leaves no indexes, and isFor then matches nothing.
CompiledDevicePolicy::CompiledDevicePolicy(std::shared_ptr<const json> document) : document_(std::move(document)) {
    if (!document_) return;
    const json* policies = coreUtility::memberOf(*document_, "DEVICE_CONTROL_POLICY");
    if (policies == nullptr || !policies->is_object()) return;
    for (auto policy = policies->begin(); policy != policies->end(); ++policy) {
        for (std::string_view kindKey : kKindKeys) {
            const json* section = coreUtility::memberOf(policy.value(), kindKey);
            const json* exceptions = section ? coreUtility::memberOf(*section, "exceptions") : nullptr;
            if (exceptions == nullptr || !exceptions->is_object()) continue;
            // Moving the index into the map leaves its pointers valid, because they refer to the
            // document and not to the index itself.
            indexes_.emplace(indexKey(policy.key(), kindKey), ExceptionIndex(*document_, *exceptions));
        }
    }
}

// The result belongs to this object, so a caller must hold the shared_ptr from
// publishedDevicePolicy while using it.
const ExceptionIndex* CompiledDevicePolicy::find(const std::string& policyId, std::string_view kindKey) const {
    const auto found = indexes_.find(indexKey(policyId, kindKey));
    return found == indexes_.end() ? nullptr : &found->second;
}

namespace {

// The free atomic functions on shared_ptr are deprecated in C++20 in favour of
// std::atomic<std::shared_ptr>, whose GCC 12 implementation ThreadSanitizer reports.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
std::shared_ptr<const CompiledDevicePolicy>& publishedSlot() {
    // Created on first use. Reads and writes go through atomic_load and atomic_store, since
    // decisions may load it while a new policy is stored.
    static std::shared_ptr<const CompiledDevicePolicy> slot;
    return slot;
}

}  // namespace

void publishDevicePolicy(std::shared_ptr<const json> document) {
    // Compiled completely before the store: until then readers get the previous policy, and if
    // compiling throws, that one stays published.
    auto compiled = std::make_shared<const CompiledDevicePolicy>(std::move(document));
    std::atomic_store(&publishedSlot(), std::move(compiled));
}

// The returned pointer is a snapshot; two calls may give different policies, so one decision
// should load it once.
std::shared_ptr<const CompiledDevicePolicy> publishedDevicePolicy() { return std::atomic_load(&publishedSlot()); }
#pragma GCC diagnostic pop

}  // namespace qorv::dc_evaluator
