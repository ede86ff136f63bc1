#pragma once
// One security tip a day, the same on every device on the same local date; the tip changes at
// local midnight.

#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <array>
#include <optional>

#include "app/shell/model/value_hash.h"

struct Tip {
    int number = 0;  // 1..96, its place in the list
    QString text;

    QString toString() const;  // "Tip(<number>)"
    bool operator==(const Tip&) const = default;
};

// A field-by-field hash, so that tips can key unordered containers.
template <>
struct std::hash<Tip> {
    std::size_t operator()(const Tip& r) const noexcept { return valueHash::fields(r.number, r.text); }
};

namespace TipOfDay {

inline constexpr int kTipCount = 96;

// The built-in tips in their fixed order; tip n has number n.
const std::array<Tip, kTipCount>& builtIn();
// Local midnight of 1 January 2026 in `zone`.
QDateTime epoch(const QTimeZone& zone = QTimeZone::systemTimeZone());
// Whole calendar days from the epoch's date to the local date of `time` (negative before it).
// Counted between UTC midnights, so daylight-saving changes never shift it.
qint64 dayNumber(const QDateTime& time, const QTimeZone& zone = QTimeZone::systemTimeZone());
// The day number modulo `count`, never negative; -1 when `count` is below 1.
int indexFor(const QDateTime& time, int count, const QTimeZone& zone = QTimeZone::systemTimeZone());
// The tip of the local date of `now`; none when tips are off.
std::optional<Tip> pick(const QDateTime& now, bool enabled, const QTimeZone& zone = QTimeZone::systemTimeZone());

}  // namespace TipOfDay
