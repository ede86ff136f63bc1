#include "dlp/DlpPolicyEngine.h"

#include <exception>
#include <utility>

#include "coreUtility/ExceptionText.h"
#include "coreUtility/ReleaseOnWorker.h"
#include "dlp/FileClassificationEvaluator.h"
#include "log.h"
#include "notifier.h"

namespace qorv::dlp_engine {

namespace {

void reportFailure(const std::string& text) noexcept {
    try {
        LOG_ERROR(LOGGER_DLP, "DLP engine: [{}]", text);
        notifier::notifyToSentry(text);
    } catch (...) {
        // Reporting is best effort; the caller's answer must not depend on it.
    }
}

}  // namespace

DlpPolicyEngine::DlpPolicyEngine(AfterWalkHook afterWalk) : afterWalk_(std::move(afterWalk)) {}

DlpPolicyEngine& DlpPolicyEngine::instance() {
    static DlpPolicyEngine engine;
    return engine;
}

// The free atomic functions on shared_ptr are deprecated in C++20 in favour of
// std::atomic<std::shared_ptr>, whose GCC 12 implementation ThreadSanitizer reports.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
std::shared_ptr<const DlpPolicyEngine::CompiledPolicy> DlpPolicyEngine::loadSnapshot() const { return std::atomic_load(&snapshot_); }

void DlpPolicyEngine::storeSnapshot(std::shared_ptr<const CompiledPolicy> next) {
    std::atomic_store(&snapshot_, std::move(next));
}
#pragma GCC diagnostic pop

void DlpPolicyEngine::emptyInSlices(CompiledPolicy& compiled, coreUtility::ReleasePace& pace) {
    emptyPolicyCacheInSlices(compiled.policies, pace);
    compiled.document.reset();  // its owner decides where a last release happens
}

void DlpPolicyEngine::reload(std::shared_ptr<const nlohmann::json> document) noexcept {
    try {
        if (!document) document = std::make_shared<const nlohmann::json>();
        auto compiled = std::make_unique<CompiledPolicy>();
        compiled->policies = compilePolicyCache(*document);
        compiled->document = std::move(document);
        // A large policy's snapshot takes milliseconds to free; the last holder is often a thread
        // answering an authorisation, so the release happens on a worker, a slice at a time.
        storeSnapshot(coreUtility::sharedReleasedOnWorkerInSlices<&DlpPolicyEngine::emptyInSlices>(std::move(compiled)));
    } catch (const std::exception& e) {
        // Without a snapshot every question is allowed: a policy that could not be compiled
        // blocks nothing, and no answer of the previous one survives.
        storeSnapshot(nullptr);
        reportFailure(ZEPH_EXCEPTION_TEXT(e.what()));
    } catch (...) {
        storeSnapshot(nullptr);
        reportFailure(ZEPH_EXCEPTION_TEXT("unknown exception"));
    }
    try {
        decisionCache_.clear();
    } catch (const std::exception& e) {
        reportFailure(ZEPH_EXCEPTION_TEXT(e.what()));
    }
}

ACTION_TO_APPLY DlpPolicyEngine::evaluateFanotifyEvent(const qorv::_FILEINFO& app, const qorv::ZephFileInfo& file,
                                                       const DataLabel& label, std::string& reason) noexcept {
    try {
        return evaluate(app, file, label, reason);
    } catch (const std::exception& e) {
        reportFailure(ZEPH_EXCEPTION_TEXT(e.what()));
    } catch (...) {
        reportFailure(ZEPH_EXCEPTION_TEXT("unknown exception"));
    }
    return ACTION_ALLOW;
}

ACTION_TO_APPLY DlpPolicyEngine::evaluate(const qorv::_FILEINFO& app, const qorv::ZephFileInfo& file,
                                          const DataLabel& label, std::string& reason) {
    const DecisionKey key{app.fileName, file.basicFileInfo.filePath, label};
    ACTION_TO_APPLY answer = ACTION_ALLOW;
    // Read before the snapshot: a reload that clears the cache after this point makes the
    // answer below too old to store. The cache never makes a decision wait: working the answer out
    // takes microseconds, a shard's lock held by a thread the scheduler took off its processor
    // can take milliseconds, so a busy shard counts as a miss and the answer is then not kept.
    std::uint64_t generation = 0;
    if (decisionCache_.getWithoutWaiting(key, answer, generation)) return answer;

    const std::shared_ptr<const CompiledPolicy> compiled = loadSnapshot();
    if (!compiled) return ACTION_ALLOW;
    const PolicyCache& snapshot = compiled->policies;
    // The signatures of the document these policies were compiled from, whatever has been
    // published since: a decision never mixes two policies.
    const nlohmann::json& document = *compiled->document;

    answer = ACTION_ALLOW;
    // Only the policies naming a group that holds the application, in priority order: the walk
    // of every policy would skip all the others.
    const qorv::dlp::FileClassificationEvaluator classifier{};
    for (const std::uint32_t position : snapshot.policiesFor(app.fileName)) {
        const CachedPolicy& policy = snapshot.policies[position];
        bool matched = false;
        for (const std::uint32_t classification : snapshot.classificationsOf(policy)) {
            const std::string& id = snapshot.classificationId(classification);
            if (classifier.evaluate_app_file_access_classificn_id(id, document, app, file, label, reason)) {
                matched = true;
                break;
            }
        }
        if (matched) {
            answer = policy.action;
            break;
        }
    }

    if (afterWalk_) afterWalk_();
    decisionCache_.putWithoutWaiting(key, answer, generation);
    return answer;
}

std::size_t DlpPolicyEngine::cachedDecisionCount() const { return decisionCache_.size(); }

}  // namespace qorv::dlp_engine
