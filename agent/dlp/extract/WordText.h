#pragma once
// The characters of a Word document's text as plain text: paragraph, line and page marks become
// line feeds, cell marks tabs, a non-breaking hyphen '-'; of a field only its result is kept.

#include <cstddef>
#include <string>
#include <string_view>

namespace qorv::extract {

class WordText {
public:
    static constexpr std::size_t kMaxFieldDepth = 64;

    // Appends the plain text of `units` to `out`; fields may span calls.
    void filter(std::u16string_view units, std::u16string& out);
    // True once fields nested deeper than the limit were met.
    bool fieldsTooDeep() const { return tooDeep_; }

private:
    std::u16string fieldInResult_;  // one flag per open field: 0 in its instruction, 1 in its result
    std::size_t instructionsOpen_ = 0;
    std::size_t ignoredFields_ = 0;
    bool tooDeep_ = false;
};

}  // namespace qorv::extract
