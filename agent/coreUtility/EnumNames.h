#pragma once
// Text forms of enumerations through one constexpr table of names per enumeration, indexed by
// the numeric value. Generic on purpose: any area can describe its enumeration the same way.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>

namespace zeph {

// Equality of two byte strings after folding ASCII A-Z to lower case; every other byte,
// including those of multi-byte UTF-8 sequences, must be equal as it is.
constexpr bool equalsAsciiNoCase(std::string_view left, std::string_view right) noexcept {
    if (left.size() != right.size()) return false;
    for (std::size_t i = 0; i < left.size(); ++i) {
        char a = left[i];
        char b = right[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

// The names of an enumeration whose values run from 0 to N-1 without gaps.
template <typename Enum, std::size_t N>
struct EnumNameTable {
    static_assert(std::is_enum_v<Enum>);
    std::array<std::string_view, N> names;

    // The name of a value; empty for a number outside the enumeration.
    constexpr std::string_view nameOf(Enum value) const noexcept {
        const auto index = static_cast<std::underlying_type_t<Enum>>(value);
        if constexpr (std::is_signed_v<std::underlying_type_t<Enum>>) {
            if (index < 0) return {};
        }
        if (static_cast<std::size_t>(index) >= N) return {};
        return names[static_cast<std::size_t>(index)];
    }

    // The first value whose name equals the text under ASCII case folding; no aliases, no
    // numeric forms, no trimming.
    constexpr std::optional<Enum> parseNoCase(std::string_view text) const noexcept {
        for (std::size_t i = 0; i < N; ++i) {
            if (equalsAsciiNoCase(names[i], text)) return static_cast<Enum>(i);
        }
        return std::nullopt;
    }
};

template <typename Enum, typename... Names>
constexpr auto makeEnumNameTable(Names... names) {
    return EnumNameTable<Enum, sizeof...(Names)>{{std::string_view(names)...}};
}

}  // namespace zeph
