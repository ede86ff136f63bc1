#pragma once
// Answers whether an application may open (or clone) a file carrying a content label, from the
// DLP section of the policy document. A reload compiles the document into an immutable snapshot
// that keeps the document itself, and swaps it in whole: every decision reads its policies and its
// classification signatures from one document, the old or the new, never a mix of the two. Recent
// answers are kept in a small LRU cache that every reload empties.
// Neither call throws, a decision waits on no lock but the snapshot pointer's brief one (a cache
// shard another thread is writing counts as a miss), and no failure ever turns into a block.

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
    // Every thread answering opens stores its misses, and after a reload empties the cache they all
    // miss at once: on one lock they would queue behind each other (and behind a holder the
    // scheduler took off its processor), so the answers are spread over shards by key.
    static constexpr std::size_t kDecisionCacheShards = 16;

    // Runs on a miss after the policy walk, before its answer is stored: a seam for tests that
    // need a reload to land exactly there.
    using AfterWalkHook = std::function<void()>;

    explicit DlpPolicyEngine(AfterWalkHook afterWalk = {});

    // The daemon's engine, created on first use.
    static DlpPolicyEngine& instance();

    // Compiles and publishes the document's policies, then forgets every cached answer. The
    // snapshot shares the (immutable) document; an empty pointer is taken as an empty document.
    void reload(std::shared_ptr<const nlohmann::json> document) noexcept;

    // The verdict for `app` opening `file` with `label`, wholly from the last reloaded document.
    // `reason` receives the explanation of the last classification evaluated and is left
    // untouched when the answer was cached.
    ACTION_TO_APPLY evaluateFanotifyEvent(const qorv::_FILEINFO& app, const qorv::ZephFileInfo& file,
                                          const DataLabel& label, std::string& reason) noexcept;

    std::size_t cachedDecisionCount() const;

private:
    // The compiled policies and the document they were compiled from, whose classification
    // signatures their decisions read.
    struct CompiledPolicy {
        PolicyCache policies;
        std::shared_ptr<const nlohmann::json> document;
    };
    static void emptyInSlices(CompiledPolicy& compiled, coreUtility::ReleasePace& pace);

    ACTION_TO_APPLY evaluate(const qorv::_FILEINFO& app, const qorv::ZephFileInfo& file, const DataLabel& label,
                             std::string& reason);
    std::shared_ptr<const CompiledPolicy> loadSnapshot() const;
    void storeSnapshot(std::shared_ptr<const CompiledPolicy> next);

    std::shared_ptr<const CompiledPolicy> snapshot_;  // empty until the first reload
    DecisionLRUCache decisionCache_{kDecisionCacheCapacity, kDecisionCacheShards};
    const AfterWalkHook afterWalk_;
};

}  // namespace qorv::dlp_engine
