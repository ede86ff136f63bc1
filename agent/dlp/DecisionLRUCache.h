#pragma once
// Recent DLP decisions: the daemon's one bounded cache type, keyed by application, file and
// label. The engine reads the generation on a miss and offers its answer with it, so an answer
// worked out from a policy that a reload has since replaced is dropped instead of outliving it.

#include "coreUtility/ActionToApply.h"
#include "dlp/DecisionKey.h"
#include "dlp/LRUCache.h"

namespace qorv::dlp_engine {

using DecisionLRUCache = LRUCache<DecisionKey, ACTION_TO_APPLY, DecisionKeyHash>;

}  // namespace qorv::dlp_engine
