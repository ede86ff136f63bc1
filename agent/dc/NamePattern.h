#pragma once
// The name patterns of device classifications: case-insensitive, found anywhere in the name (the
// pattern's own anchors make a whole-name match). Patterns run on RE2, so a match costs time
// linear in the name whatever the pattern: a device's maker chooses its name, and a decision runs
// on the event delivery thread.

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qorv::dc {

// Throws std::runtime_error with RE2's reason for a pattern it does not accept (a syntax error,
// or a construct without a linear-time match such as a back-reference or a look-ahead).
bool namePatternFound(const std::string& pattern, const std::string& name);

// Many name patterns searched in one name at once, with the same rules as namePatternFound: for
// an index that passes over the patterns a name cannot fit. Built once, then only read.
class NamePatternSet {
public:
    NamePatternSet();
    ~NamePatternSet();
    NamePatternSet(NamePatternSet&&) noexcept;
    NamePatternSet& operator=(NamePatternSet&&) noexcept;

    // The pattern's number in the set; nothing when RE2 does not take it (namePatternFound then
    // refuses it too: it is to be judged alone).
    std::optional<int> add(const std::string& pattern);
    // False when the set cannot be built; found() then answers nothing.
    bool compile();
    // The numbers of the patterns found in `name`; nothing when the set cannot tell (not built,
    // or out of its memory), so that every pattern must be tried.
    std::optional<std::vector<int>> found(const std::string& name) const;

private:
    struct Compiled;
    std::unique_ptr<Compiled> compiled_;
};

}  // namespace qorv::dc
