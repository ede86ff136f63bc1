#pragma once
// Answers whether an application may open (or clone) a file carrying a content label, from the
// DLP section of the policy document. A reload compiles the document into an immutable snapshot
// and swaps it in whole; recent answers are kept in a small LRU cache that every reload empties.
// Neither call throws or waits on anything but the cache's and the pointer's brief locks, and
// no failure ever turns into a block.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "coreUtility/ActionToApply.h"
#include "dlp/DataLabel.h"
#include "dlp/DecisionLRUCache.h"
#include "dlp/FileDescription.h"
#include "dlp/PolicyCache.h"

namespace qorv::dlp_engine {

class DlpPolicyEngine {
public:
    static constexpr std::size_t kDecisionCacheCapacity = 8192;

    // Runs on a miss after the policy walk, before its answer is stored: a seam for tests that
    // need a reload to land exactly there.
    using AfterWalkHook = std::function<void()>;

    explicit DlpPolicyEngine(AfterWalkHook afterWalk = {});

    // The daemon's engine, created on first use.
    static DlpPolicyEngine& instance();

    // Compiles and publishes the document's policies, then forgets every cached answer.
    void reload(const nlohmann::json& document) noexcept;

    // The verdict for `app` opening `file` with `label`. Policies and groups come from the
    // snapshot, classification signatures from `document`. `reason` receives the explanation of
    // the last classification evaluated and is left untouched when the answer was cached.
    ACTION_TO_APPLY evaluateFanotifyEvent(const nlohmann::json& document, const qorv::_FILEINFO& app,
                                          const qorv::ZephFileInfo& file, const DataLabel& label,
                                          std::string& reason) noexcept;

    std::size_t cachedDecisionCount() const;

private:
    ACTION_TO_APPLY evaluate(const nlohmann::json& document, const qorv::_FILEINFO& app,
                             const qorv::ZephFileInfo& file, const DataLabel& label, std::string& reason);
    std::shared_ptr<const PolicyCache> loadSnapshot() const;
    void storeSnapshot(std::shared_ptr<const PolicyCache> next);

    std::shared_ptr<const PolicyCache> snapshot_;  // empty until the first reload
    DecisionLRUCache decisionCache_{kDecisionCacheCapacity};
    const AfterWalkHook afterWalk_;
};

}  // namespace qorv::dlp_engine
