/*
 * Turns a librevenge cell's properties into sink calls. cellStart has to come first, because it
 * clears the number flag that numericCell sets.
 */
#include "dlp/extract/IworkSinks.h"

#include <string_view>

namespace qorv::extract {

void openCell(IworkTextSink& sink, const librevenge::RVNGPropertyList& cell) {
    std::optional<std::int64_t> column;
    if (const auto* at = cell["librevenge:column"]) column = at->getInt();
    std::int64_t repeat = 1;
    if (const auto* span = cell["table:number-columns-spanned"]) repeat = span->getInt();
    // A repeat count, when present, replaces the span.
    if (const auto* repeated = cell["table:number-columns-repeated"]) repeat = repeated->getInt();
    sink.cellStart(column, repeat);
    const auto* type = cell["librevenge:value-type"];
    const auto* value = cell["librevenge:value"];
    if (type && value) {
        // `kind` is a view into this string, which has to outlive the comparisons.
        const librevenge::RVNGString held = type->getStr();
        const std::string_view kind = held.cstr();
        if (kind == "float" || kind == "double" || kind == "percentage" || kind == "currency") sink.numericCell(value->getDouble());
    }
}

}  // namespace qorv::extract
