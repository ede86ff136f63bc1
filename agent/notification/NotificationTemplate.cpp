#include "notification/NotificationTemplate.h"

namespace notification {

std::string TemplateLoadResult::toString() const {
    std::string text = "files=" + std::to_string(files) + " failed=" + std::to_string(failed) +
                       " templates=" + std::to_string(templates);
    if (!errors.empty()) {
        text += " errors=[";
        for (std::size_t i = 0; i < errors.size(); ++i) {
            if (i != 0) text += "; ";
            text += errors[i];
        }
        text += "]";
    }
    return text;
}

}  // namespace notification
