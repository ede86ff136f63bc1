#include "app/controller/controller_registry.h"

#include <algorithm>
#include <vector>

ControllerRegistry& ControllerRegistry::instance() {
    static ControllerRegistry registry;
    return registry;
}

ControllerRegistry::~ControllerRegistry() { clear(); }

void ControllerRegistry::insert(std::type_index type, std::shared_ptr<Controller> controller, bool permanent) {
    erase(type);
    Controller& placed = *controller;
    entries_.insert_or_assign(type, Entry{std::move(controller), permanent, nextOrder_++});
    placed.onInit();
}

Controller* ControllerRegistry::lookup(std::type_index type) const {
    const auto found = entries_.find(type);
    return found == entries_.end() ? nullptr : found->second.controller.get();
}

bool ControllerRegistry::erase(std::type_index type) {
    const auto found = entries_.find(type);
    if (found == entries_.end() || found->second.permanent) return false;
    std::shared_ptr<Controller> controller = std::move(found->second.controller);
    entries_.erase(found);
    controller->onClose();
    return true;
}

void ControllerRegistry::clear() {
    std::vector<Entry> closing;
    for (auto& [type, entry] : entries_) closing.push_back(std::move(entry));
    entries_.clear();
    std::sort(closing.begin(), closing.end(), [](const Entry& a, const Entry& b) { return a.order > b.order; });
    for (Entry& entry : closing) entry.controller->onClose();
}
