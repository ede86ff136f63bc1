#pragma once
// The named formatters a placeholder can chain: {FileName|truncate:20|upper}.

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace notification {

// (value, argument) -> new value.
using Formatter = std::function<std::string(const std::string& value, const std::string& argument)>;

// No lock: concurrent `apply`, `has` and `names` are safe, but `registerFormatter` must not run
// while another thread uses the same registry.
class FormatterRegistry {
public:
    // Holds the 16 built-ins.
    FormatterRegistry();

    // Stores the formatter under the trimmed, lower-cased name, replacing any earlier one; an
    // empty name or an empty callable is ignored.
    void registerFormatter(const std::string& name, Formatter formatter);

    bool has(const std::string& name) const;

    // The formatter's result; the value unchanged when the name is unknown (`found` false) or
    // when the formatter throws.
    std::string apply(const std::string& name, const std::string& argument, const std::string& value,
                      bool* found) const;

    // Every registered name, lower case, in byte order.
    std::vector<std::string> names() const;

private:
    void registerBuiltins();

    std::map<std::string, Formatter> formatters_;
};

}  // namespace notification
