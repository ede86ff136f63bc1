#pragma once
// The state document as compact JSON text, written straight from the state: the same bytes as
// `toJson().dump()` with invalid UTF-8 replaced, without building the document's tree first.
// Building the tree cost an allocation per member and a second pass to free it; at 10,000
// records that was most of a state write.

#include <string>

#include "app/itsm/data/itsm_state.h"

// Appends the document of `state` to `out`; answers how deep its brackets nest (as
// `boundedJson::nestingDepth` counts them), so the text need not be scanned again.
std::size_t writeItsmState(const ItsmState& state, std::string& out);
// Appends the text of one record, as it stands among the document's "campaigns".
void writeCampaignRecord(const CampaignRecord& record, std::string& out);
