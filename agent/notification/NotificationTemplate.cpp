/*
 * Builds the one-line text form of a template load's counters and joined errors; the `ok` flag is
 * not part of it.
 */
#include "notification/NotificationTemplate.h"

#include "notification/TextFormat.h"

namespace notification {

std::string TemplateLoadResult::toString() const {
    std::string text = "files=" + std::to_string(files) + " failed=" + std::to_string(failed) +
                       " templates=" + std::to_string(templates);
    if (!errors.empty()) text += " errors=[" + format::join(errors, "; ") + "]";
    return text;
}

}  // namespace notification
