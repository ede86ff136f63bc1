/*
 * Maps formatter names to callables and runs them on text values, with the built-ins registered by
 * the constructor as small lambdas over the format helpers. Names pass through the same
 * normalisation when stored and when looked up, so " Upper " and "upper" reach one entry. Numeric
 * arguments and byte counts arrive as text and are parsed here; unusable ones turn into a fixed
 * default instead of an error.
 */
#include "notification/FormatterRegistry.h"

#include <charconv>
#include <cstdint>
#include <limits>

#include "notification/TextFormat.h"

namespace notification {
namespace {

constexpr int kDefaultTruncateLength = 48;
const std::string kEllipsis = "...";

// Reads a base-10 number the way strtol/strtoull do (leading whitespace, an optional sign,
// digits up to the first other byte) without depending on the process locale. Returns false
// when no digit is read; `overflow` is set when the magnitude does not fit 64 bits.
bool readDecimal(const std::string& text, bool& negative, std::uint64_t& magnitude, bool& overflow) {
    // std::from_chars accepts neither leading whitespace nor a plus sign, and no minus for an
    // unsigned target, so these are consumed by hand and the sign is handed back separately.
    std::size_t i = 0;
    while (i < text.size() && format::isWhitespace(text[i])) ++i;
    negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const char* first = text.data() + i;
    const char* last = text.data() + text.size();
    const auto result = std::from_chars(first, last, magnitude);
    // Without a digit from_chars leaves its pointer at the start. On overflow the pointer moves
    // past the digits, so too large a number still counts as read and is told apart by the flag.
    // "12abc" yields 12.
    if (result.ptr == first) return false;
    overflow = result.ec == std::errc::result_out_of_range;
    return true;
}

int readMaximumLength(const std::string& argument) {
    if (argument.empty()) return kDefaultTruncateLength;
    bool negative = false;
    std::uint64_t magnitude = 0;
    bool overflow = false;
    if (!readDecimal(argument, negative, magnitude, overflow) || overflow) return kDefaultTruncateLength;
    // The negative range reaches one further than the positive: "-2147483648" is accepted, while
    // "2147483648" falls back to 48.
    const std::uint64_t limit = negative ? std::uint64_t{1} << 31 : std::numeric_limits<std::int32_t>::max();
    if (magnitude > limit) return kDefaultTruncateLength;
    // Negating in 64 bits keeps a magnitude of 2^31 from overflowing int.
    return negative ? static_cast<int>(-static_cast<std::int64_t>(magnitude)) : static_cast<int>(magnitude);
}

// Unreadable text and numbers beyond 64 bits count as 0, so "abc" is formatted as a size of 0
// bytes.
std::uint64_t readByteCount(const std::string& value) {
    bool negative = false;
    std::uint64_t magnitude = 0;
    bool overflow = false;
    if (!readDecimal(value, negative, magnitude, overflow) || overflow) return 0;
    // strtoull negates a "-" number in unsigned arithmetic.
    return negative ? std::uint64_t{0} - magnitude : magnitude;
}

std::string normalizedName(const std::string& name) { return format::toLower(format::trim(name)); }

}  // namespace

FormatterRegistry::FormatterRegistry() { registerBuiltins(); }

void FormatterRegistry::registerBuiltins() {
    registerFormatter("fileName", [](const std::string& v, const std::string&) { return format::fileNameFromPath(v); });
    registerFormatter("fileStem", [](const std::string& v, const std::string&) { return format::fileStemFromPath(v); });
    registerFormatter("fileExt", [](const std::string& v, const std::string&) { return format::fileExtensionFromPath(v); });
    registerFormatter("dirName", [](const std::string& v, const std::string&) { return format::directoryFromPath(v); });
    registerFormatter("exeName",
                      [](const std::string& v, const std::string&) { return format::executableNameFromProcessPath(v); });
    registerFormatter("exeStem",
                      [](const std::string& v, const std::string&) { return format::executableStemFromProcessPath(v); });
    registerFormatter("path", [](const std::string& v, const std::string&) { return format::normalizePath(v); });
    registerFormatter("device", [](const std::string& v, const std::string&) { return format::friendlyDeviceName(v); });
    registerFormatter("truncate", [](const std::string& v, const std::string& a) {
        return format::truncate(v, readMaximumLength(a), kEllipsis);
    });
    registerFormatter("truncateMiddle", [](const std::string& v, const std::string& a) {
        return format::truncateMiddle(v, readMaximumLength(a), kEllipsis);
    });
    registerFormatter("upper", [](const std::string& v, const std::string&) { return format::toUpper(v); });
    registerFormatter("lower", [](const std::string& v, const std::string&) { return format::toLower(v); });
    registerFormatter("trim", [](const std::string& v, const std::string&) { return format::trim(v); });
    registerFormatter("sanitize", [](const std::string& v, const std::string&) { return format::sanitize(v); });
    registerFormatter("fileSize", [](const std::string& v, const std::string&) { return format::fileSize(readByteCount(v)); });
    // Only a truly empty value is replaced. A value of blanks stays unless trim comes earlier in
    // the chain.
    registerFormatter("default", [](const std::string& v, const std::string& a) { return v.empty() ? a : v; });
}

void FormatterRegistry::registerFormatter(const std::string& name, Formatter formatter) {
    std::string key = normalizedName(name);
    // The check follows normalisation, so a name made only of whitespace is refused too.
    if (key.empty() || !formatter) return;
    formatters_.insert_or_assign(std::move(key), std::move(formatter));
}

bool FormatterRegistry::has(const std::string& name) const { return formatters_.count(normalizedName(name)) != 0; }

std::string FormatterRegistry::apply(const std::string& name, const std::string& argument, const std::string& value,
                                     bool* found) const {
    const auto entry = formatters_.find(normalizedName(name));
    // Set before the call, so a formatter that throws is still reported as found, although the
    // value comes back unchanged.
    if (found != nullptr) *found = entry != formatters_.end();
    if (entry == formatters_.end()) return value;
    try {
        return entry->second(value, argument);
    } catch (...) {
        return value;
    }
}

std::vector<std::string> FormatterRegistry::names() const {
    std::vector<std::string> out;
    out.reserve(formatters_.size());
    for (const auto& entry : formatters_) out.push_back(entry.first);
    return out;
}

}  // namespace notification
