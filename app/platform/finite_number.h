#pragma once
// Numbers read from a native channel's answers and arguments: only an integer or floating value
// that is finite counts; text, a bool, NaN or an infinity is no number.

#include <QVariant>

#include <cmath>
#include <optional>

inline std::optional<double> finiteNumberOf(const QVariant& value) {
    switch (value.typeId()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
        case QMetaType::Float: break;
        default: return std::nullopt;
    }
    const double number = value.toDouble();
    if (!std::isfinite(number)) return std::nullopt;
    return number;
}
