#pragma once
// Templates as loaded from the template files, and the report of one load.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "notification/NotificationTypes.h"
#include "notification/TemplateRenderer.h"

namespace notification {

// The template that serves a kind without its own text, and Unknown.
inline constexpr std::string_view kGenericTemplateKey = "GenericNotification";

// One language's texts of one template.
struct LocalizedTemplate {
    std::string title;             // may be empty
    std::string body;              // may be empty
    PlaceholderDefaults defaults;  // lower-case placeholder name -> default
};

// Everything known about one template key.
struct NotificationTemplate {
    std::string key;  // as first spelled in a file (trimmed); empty only when default-built
    NotificationSeverity severity = NotificationSeverity::Info;
    NotificationIcon icon = NotificationIcon::Info;
    std::string iconGlyph;
    std::vector<std::string> placeholders;               // as declared; not used when rendering
    std::map<std::string, LocalizedTemplate> localized;  // normalised language tag -> texts
};

struct TemplateLoadResult {
    bool ok = false;               // at least one template entry was merged
    std::uint64_t files = 0;       // sources read completely
    std::uint64_t failed = 0;      // sources that failed to open, read or parse
    std::uint64_t templates = 0;   // entries merged (duplicates across files count each time)
    std::vector<std::string> errors;

    // "files=F failed=X templates=T", then " errors=[a; b]" only when there are errors.
    std::string toString() const;
};

}  // namespace notification
