#pragma once
// Turns a title or body template into the text the user reads.

#include <map>
#include <string>
#include <vector>

#include "notification/NotificationContext.h"

namespace notification {

// Placeholder defaults of one language: lower-case placeholder name -> value.
using PlaceholderDefaults = std::map<std::string, std::string>;

// What one or more renders noticed. Lists hold names as written (trimmed), once each, in order
// of first occurrence; a render only appends. Not to be shared between concurrent renders.
struct RenderStats {
    std::vector<std::string> resolvedPlaceholders;  // value came from the context
    std::vector<std::string> missingPlaceholders;   // context had no non-empty value
    std::vector<std::string> unknownFormatters;     // not in the registry
};

class ITemplateRenderer {
public:
    virtual ~ITemplateRenderer() = default;
    // Never throws. `stats` may be null.
    virtual std::string render(const std::string& templateText, const NotificationContext& context,
                               const PlaceholderDefaults& defaults, RenderStats* stats) const = 0;
};

}  // namespace notification
