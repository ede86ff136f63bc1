#include "app/itsm/model/json_read.h"

#include <cmath>

namespace jsonRead {

const Json* readMap(const Json* value) { return value != nullptr && value->is_object() ? value : nullptr; }

const Json* readList(const Json* value) { return value != nullptr && value->is_array() ? value : nullptr; }

std::optional<std::int64_t> readInt(const Json* value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<std::int64_t>();
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value->is_number_float()) {
        const double number = value->get<double>();
        constexpr double kLargestExact = 9007199254740992.0;  // 2^53
        if (!std::isfinite(number) || std::trunc(number) != number || std::fabs(number) > kLargestExact) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
}

std::optional<QString> readNonEmptyString(const Json* value) {
    if (value == nullptr || !value->is_string()) return std::nullopt;
    const auto& text = value->get_ref<const std::string&>();
    QString trimmed = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

const Json* member(const Json* object, const char* key) {
    if (object == nullptr || !object->is_object()) return nullptr;
    const auto found = object->find(key);
    return found == object->end() ? nullptr : &*found;
}

}  // namespace jsonRead
