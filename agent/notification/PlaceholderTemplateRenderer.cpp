/*
 * Renders a template in one left-to-right pass, copying plain text and replacing each "{...}" with
 * a resolved value. A placeholder is split at '|' into a name and a formatter chain; the value
 * comes from the context, then the defaults, then the configured missing text, and runs through
 * the formatters in written order. Resolved text goes straight to the output, so braces inside a
 * value stay plain text. Tidying runs last, over the whole result.
 */
#include "notification/PlaceholderTemplateRenderer.h"

#include <algorithm>
#include <vector>

#include "notification/TextFormat.h"

namespace notification {
namespace {

// One step of a placeholder's formatter chain.
struct FormatterCall {
    std::string name;      // trimmed, as written, never empty
    std::string argument;  // everything after the first ':', possibly empty
};

// The comparison is exact, so "User" and "user" are two entries. The linear search keeps the order
// of first occurrence.
void recordOnce(std::vector<std::string>& list, const std::string& name) {
    if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
}

// Returns at least one segment, even for an empty text, so the caller may use `front()` unchecked.
// " Name | upper " gives "Name" and "upper".
std::vector<std::string> splitTrimmed(const std::string& inner, char delimiter) {
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = inner.find(delimiter, start);
        segments.push_back(format::trim(inner.substr(start, end == std::string::npos ? std::string::npos : end - start)));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return segments;
}

std::vector<FormatterCall> parseFormatterCalls(const std::vector<std::string>& segments) {
    std::vector<FormatterCall> calls;
    // Segment 0 is the placeholder's name; formatters start at 1. Empty segments, as in
    // "Name||upper", are skipped.
    for (std::size_t i = 1; i < segments.size(); ++i) {
        const std::string& segment = segments[i];
        if (segment.empty()) continue;
        FormatterCall call;
        const auto colon = segment.find(':');
        if (colon == std::string::npos) {
            call.name = segment;
        } else {
            call.name = format::trim(segment.substr(0, colon));
            // Only the name is trimmed again, so a space after the colon stays in the argument:
            // "f: 5" gives " 5".
            call.argument = segment.substr(colon + 1);
        }
        // A segment such as ":5" has no formatter name and is dropped.
        if (!call.name.empty()) calls.push_back(std::move(call));
    }
    return calls;
}

}  // namespace

PlaceholderTemplateRenderer::PlaceholderTemplateRenderer(PlaceholderRendererOptions options)
    : missingValueText_(std::move(options.missingValueText)),
      sanitizeValues_(options.sanitizeValues),
      tidyOutput_(options.tidyOutput) {}

std::string PlaceholderTemplateRenderer::render(const std::string& templateText,
                                                const NotificationContext& context) const {
    static const PlaceholderDefaults kNoDefaults;
    return render(templateText, context, kNoDefaults, nullptr);
}

std::string PlaceholderTemplateRenderer::render(const std::string& templateText, const NotificationContext& context,
                                                const PlaceholderDefaults& defaults, RenderStats* stats) const {
    if (templateText.empty()) return {};
    std::string out;
    try {
        // The reservation can throw too, so it sits inside the try block.
        out.reserve(templateText.size() + 64);
        const std::size_t size = templateText.size();
        std::size_t i = 0;
        while (i < size) {
            const char c = templateText[i];
            if (c == '{') {
                // The doubled brace must be tested before the search for '}', or "{{a}}" would be
                // read as a placeholder instead of giving "{a}".
                if (i + 1 < size && templateText[i + 1] == '{') {
                    out.push_back('{');
                    i += 2;
                    continue;
                }
                const std::size_t close = templateText.find('}', i + 1);
                if (close == std::string::npos) {
                    // An unterminated placeholder is text, and nothing after it can be parsed.
                    out.append(templateText, i, std::string::npos);
                    break;
                }
                // The first '}' ends the placeholder, so neither a name nor a formatter argument
                // can contain one.
                out += resolvePlaceholder(templateText.substr(i + 1, close - i - 1), context, defaults, stats);
                i = close + 1;
            } else if (c == '}') {
                out.push_back('}');
                // A lone '}' is kept as text; a doubled one yields a single brace.
                i += (i + 1 < size && templateText[i + 1] == '}') ? 2 : 1;
            } else {
                out.push_back(c);
                ++i;
            }
        }
    } catch (...) {
        // Keep what was produced so far; no exception leaves a render.
    }
    try {
        // Tidying allocates and may throw, hence a second try block; a failure here gives an empty
        // text.
        return tidyOutput_ ? format::tidyText(out) : out;
    } catch (...) {
        return {};
    }
}

std::string PlaceholderTemplateRenderer::resolvePlaceholder(const std::string& inner,
                                                            const NotificationContext& context,
                                                            const PlaceholderDefaults& defaults,
                                                            RenderStats* stats) const {
    const std::vector<std::string> segments = splitTrimmed(inner, '|');
    const std::string& name = segments.front();
    if (name.empty()) return {};

    std::string value;
    if (context.tryGet(name, value)) {
        // Runs before the formatters, so they receive escaped text. Defaults and the missing text
        // are not sanitized.
        if (sanitizeValues_) value = format::sanitize(value);
        if (stats != nullptr) recordOnce(stats->resolvedPlaceholders, name);
    } else {
        // Keys of the defaults are lower case, so the name is folded for the lookup. A value found
        // here still counts as missing in the stats.
        const auto fallback = defaults.find(format::toLower(name));
        value = fallback != defaults.end() ? fallback->second : missingValueText_;
        if (stats != nullptr) recordOnce(stats->missingPlaceholders, name);
    }

    for (const FormatterCall& call : parseFormatterCalls(segments)) {
        bool found = false;
        // Each formatter gets the previous one's result. An unknown name is recorded and the chain
        // goes on with what `apply` returned.
        value = registry_.apply(call.name, call.argument, value, &found);
        if (!found && stats != nullptr) recordOnce(stats->unknownFormatters, call.name);
    }
    return value;
}

}  // namespace notification
