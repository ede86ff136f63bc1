#pragma once
// Hashes of the shell's value records, taken field by field so that records equal under their
// defaulted `==` hash equal and can key unordered containers. A record's `std::hash`
// specialisation lists its fields in `valueHash::fields`; nested records, lists, optionals, maps,
// variants, enumerations and Qt texts and times are hashed here.

#include <QDateTime>
#include <QHashFunctions>
#include <QList>
#include <QString>

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace valueHash {

// Folds one more hash into a running seed.
inline std::size_t mix(std::size_t seed, std::size_t next) {
    return seed ^ (next + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2));
}

// Declared together so that each finds the others whatever it holds.
template <typename T>
std::size_t of(const T& value);
std::size_t of(const QDateTime& time);
template <typename T>
std::size_t of(const std::optional<T>& value);
template <typename T>
std::size_t of(const std::vector<T>& list);
template <typename T>
std::size_t of(const QList<T>& list);
template <typename K, typename V>
std::size_t of(const std::map<K, V>& map);
template <typename... Ts>
std::size_t of(const std::variant<Ts...>& value);

// The hash of a record from its fields, in the order listed.
template <typename... Fields>
std::size_t fields(const Fields&... values) {
    std::size_t seed = sizeof...(Fields);
    ((seed = mix(seed, of(values))), ...);
    return seed;
}

template <typename T>
std::size_t of(const T& value) {
    if constexpr (std::is_enum_v<T>)
        return std::hash<std::underlying_type_t<T>>{}(static_cast<std::underlying_type_t<T>>(value));
    else
        return std::hash<T>{}(value);  // scalars, std::string, QString and the records
}

// Equal times are the same instant, whatever their zone: hashed by that instant, as Qt does.
inline std::size_t of(const QDateTime& time) { return qHash(time); }

template <typename T>
std::size_t of(const std::optional<T>& value) {
    // An empty value must not collide with a present one whose own hash happens to be 0.
    return value ? mix(1, of(*value)) : 0;
}

// Lists hash their length too, so moving an item from one list field to the next changes the hash.
template <typename Range>
std::size_t ofRange(const Range& range) {
    std::size_t seed = static_cast<std::size_t>(range.size());
    for (const auto& item : range) seed = mix(seed, of(item));
    return seed;
}

template <typename T>
std::size_t of(const std::vector<T>& list) {
    return ofRange(list);
}

template <typename T>
std::size_t of(const QList<T>& list) {
    return ofRange(list);
}

template <typename K, typename V>
std::size_t of(const std::map<K, V>& map) {
    std::size_t seed = map.size();
    for (const auto& [key, value] : map) seed = mix(mix(seed, of(key)), of(value));
    return seed;
}

template <typename... Ts>
std::size_t of(const std::variant<Ts...>& value) {
    return mix(value.index(), std::visit([](const auto& held) { return of(held); }, value));
}

}  // namespace valueHash
