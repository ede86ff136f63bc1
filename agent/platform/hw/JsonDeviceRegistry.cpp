/*
 * Builds a scripted device registry from a JSON file. The constructor parses the file and passes
 * it to load, which numbers the ids first and then turns each item into an entry. Failures travel
 * as exceptions to the constructor, which empties the registry and puts the reason in `error`.
 */
#include "platform/hw/JsonDeviceRegistry.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <map>

namespace platform::hw {
namespace {

using nlohmann::json;

void load(ScriptedDeviceRegistry& registry, const json& document) {
    registry.mainPortStatus = document.value("mainPortStatus", KERN_SUCCESS);
    registry.queryStatus = document.value("queryStatus", KERN_SUCCESS);
    const json& entries = document.at("entries");
    std::map<std::string, RegistryEntryId> ids;
    for (const json& item : entries) {
        const std::string id = item.at("id").get<std::string>();
        // Ids are numbered 0, 1, 2 in file order before an entry is built, so a parent may stand
        // later in the file than its child.
        if (!ids.emplace(id, ids.size()).second) throw std::runtime_error("duplicate id " + id);
    }
    for (const json& item : entries) {
        RegistryEntry entry;
        entry.name = item.at("id").get<std::string>();
        entry.className = item.at("class").get<std::string>();
        // ids.at throws for a parent that no entry carries; an absent or null parent leaves the
        // field at its default.
        if (item.contains("parent") && !item.at("parent").is_null()) entry.parent = ids.at(item.at("parent").get<std::string>());
        const json properties = item.value("properties", json::object());
        for (const auto& [key, value] : properties.items()) {
            if (value.is_boolean()) {
                entry.properties.emplace(key, value.get<bool>());
            } else if (value.is_number_integer()) {
                entry.properties.emplace(key, value.get<std::int64_t>());
            } else if (value.is_string()) {
                entry.properties.emplace(key, value.get<std::string>());
            } else {
                throw std::runtime_error("property " + key + " of " + entry.name + " is not a text, number or boolean");
            }
        }
        registry.add(std::move(entry));
    }
}

}  // namespace

JsonDeviceRegistry::JsonDeviceRegistry(const std::string& path, std::string& error) {
    error.clear();
    try {
        std::ifstream in(path);
        if (!in) throw std::runtime_error("cannot open the file");
        load(*this, json::parse(in));
    } catch (const std::exception& e) {
        error = e.what();
        // load may have added entries or set a status before it threw.
        entries.clear();
        mainPortStatus = KERN_SUCCESS;
        queryStatus = KERN_SUCCESS;
    }
}

}  // namespace platform::hw
