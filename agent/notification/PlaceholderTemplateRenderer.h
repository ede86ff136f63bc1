#pragma once
// The renderer of "{Name|formatter:argument|...}" templates, with "{{" and "}}" for literal
// braces. Values are inserted after parsing and never scanned again.

#include <string>

#include "notification/FormatterRegistry.h"
#include "notification/TemplateRenderer.h"

namespace notification {

struct PlaceholderRendererOptions {
    std::string missingValueText;  // for a value neither the context nor the defaults give
    bool sanitizeValues = true;    // context values pass through format::sanitize first
    bool tidyOutput = true;        // the finished text passes through format::tidyText
};

// `render` is const and reads only its arguments and the registry, so threads may render at
// once; formatters must not be registered while renders run.
class PlaceholderTemplateRenderer : public ITemplateRenderer {
public:
    explicit PlaceholderTemplateRenderer(PlaceholderRendererOptions options = {});
    ~PlaceholderTemplateRenderer() override = default;

    std::string render(const std::string& templateText, const NotificationContext& context,
                       const PlaceholderDefaults& defaults, RenderStats* stats) const override;
    // No defaults, no stats.
    std::string render(const std::string& templateText, const NotificationContext& context) const;

    FormatterRegistry& registry() { return registry_; }
    const FormatterRegistry& registry() const { return registry_; }

private:
    // The text of one "{...}"; empty for a placeholder without a name.
    std::string resolvePlaceholder(const std::string& inner, const NotificationContext& context,
                                   const PlaceholderDefaults& defaults, RenderStats* stats) const;

    FormatterRegistry registry_;
    std::string missingValueText_;
    bool sanitizeValues_;
    bool tidyOutput_;
};

}  // namespace notification
