#include "dlp/ContentLabelRule.h"

namespace qorv::PersonalInfoDetection {

DataLabel label_for_findings(bool codebase, bool cards, bool personal_data) {
    // The combined labels 4 to 7 have no names; they are stored as their integers.
    if (!codebase) {
        if (cards) return personal_data ? static_cast<DataLabel>(5) : DataLabel::FINANCIAL;
        return personal_data ? DataLabel::PII : DataLabel::NONE;
    }
    if (cards) return personal_data ? static_cast<DataLabel>(7) : static_cast<DataLabel>(6);
    return personal_data ? static_cast<DataLabel>(4) : DataLabel::CODEBASE;
}

}  // namespace qorv::PersonalInfoDetection
