#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "notification/NotificationTemplate.h"

namespace notification {

// Where the text service finds its templates.
class INotificationTemplateStore {
public:
    virtual ~INotificationTemplateStore() = default;
    // The template for the key, trimmed and compared without ASCII case; `out` untouched when
    // there is none.
    virtual bool find(const std::string& key, NotificationTemplate& out) const = 0;
    // Canonical keys in byte order.
    virtual std::vector<std::string> keys() const = 0;
    // Every language tag of any template, once, in byte order.
    virtual std::vector<std::string> languages() const = 0;
    virtual std::uint64_t size() const = 0;
};

}  // namespace notification
