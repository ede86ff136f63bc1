#include "app/itsm/agent/latency_tracker.h"

#include <algorithm>

#include "app/config/itsm_config.h"
#include "app/process/tick_source.h"

namespace {

itsmState::Instant nowUtc() { return std::chrono::time_point_cast<std::chrono::microseconds>(tickSource().now()); }

}  // namespace

LatencyTracker::LatencyTracker(Elapsed elapsed, std::optional<Duration> maxGap)
    : elapsed_(std::move(elapsed)),
      maxGap_(maxGap.value_or(std::chrono::duration_cast<Duration>(ItsmConfig::_days(ItsmKey::engineLatencyMaxGapDays)))) {}

void LatencyTracker::begin(CampaignRecord& record) {
    if (!record.checkpointAt) {
        record.carryMs = 0;
        record.checkpointAt = nowUtc();
        running_.insert(record.id, elapsed_());
        return;
    }
    if (!running_.contains(record.id)) resume(record);
}

void LatencyTracker::resume(CampaignRecord& record) {
    if (!record.checkpointAt || running_.contains(record.id)) return;
    const itsmState::Instant now = nowUtc();
    const Duration gap = std::clamp<Duration>(now - *record.checkpointAt, Duration::zero(), maxGap_);
    const std::int64_t gapMs = std::chrono::duration_cast<std::chrono::milliseconds>(gap).count();
    record.carryMs = std::min(CampaignRecord::kMaxCarryMs, std::max<std::int64_t>(record.carryMs, 0) + gapMs);
    record.checkpointAt = now;
    running_.insert(record.id, elapsed_());
}

std::optional<std::int64_t> LatencyTracker::elapsedMs(const CampaignRecord& record) const {
    const auto found = running_.constFind(record.id);
    if (found == running_.constEnd()) return std::nullopt;
    const std::int64_t since = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed_() - *found).count();
    return std::max<std::int64_t>(0, record.carryMs + since);
}

void LatencyTracker::end(const QString& id) { running_.remove(id); }
