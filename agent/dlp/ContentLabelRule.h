#pragma once
// Which content label a file gets from what was found in its text.

#include "dlp/DataLabel.h"

namespace qorv::PersonalInfoDetection {

DataLabel label_for_findings(bool codebase, bool cards, bool personal_data);

}  // namespace qorv::PersonalInfoDetection
