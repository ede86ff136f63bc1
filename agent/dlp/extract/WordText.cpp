/*
 * Works as a state machine over UTF-16 units: field marks push, flip and pop flags on a stack that
 * outlives the call, and text is kept only while instructionsOpen_ is zero. A field nested in
 * another's instruction thus stays hidden, even its result.
 */
#include "dlp/extract/WordText.h"

namespace qorv::extract {

void WordText::filter(std::u16string_view units, std::u16string& out) {
    for (const char16_t unit : units) {
        switch (unit) {
            case 0x13:  // field begin: its instruction follows
                // With 64 fields open, the next begin mark only raises ignoredFields_ and its end
                // mark lowers it, so the stack stays matched.
                if (ignoredFields_ > 0 || fieldInResult_.size() >= kMaxFieldDepth) {
                    ++ignoredFields_;
                    tooDeep_ = true;
                } else {
                    fieldInResult_ += char16_t{0};
                    ++instructionsOpen_;
                }
                continue;
            case 0x14:  // field separator: its result follows
                // A second separator finds the flag at 1 and must not lower the count again.
                if (ignoredFields_ == 0 && !fieldInResult_.empty() && fieldInResult_.back() == 0) {
                    fieldInResult_.back() = 1;
                    --instructionsOpen_;
                }
                continue;
            case 0x15:  // field end
                if (ignoredFields_ > 0) {
                    --ignoredFields_;
                } else if (!fieldInResult_.empty()) {
                    if (fieldInResult_.back() == 0) --instructionsOpen_;
                    fieldInResult_.pop_back();
                }
                continue;
            default:
                break;
        }
        if (instructionsOpen_ > 0) continue;
        if (unit == 0x0D || unit == 0x0B || unit == 0x0C) {
            out += u'\n';
        } else if (unit == 0x07 || unit == 0x09) {
            out += u'\t';
        } else if (unit == 0x1E) {
            out += u'-';
        } else if (unit >= 0x20) {
            out += unit;
        }
    }
}

}  // namespace qorv::extract
