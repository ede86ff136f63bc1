#pragma once
// How long a campaign waited from its first display to its answer. Within a run the engine's
// monotonic clock counts; across runs the record keeps the milliseconds already counted and the
// wall-clock time of the last start, and a restart adds the gap since then (never negative, at
// most `maxGap`, so a clock set far ahead cannot inflate it).

#include <QHash>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "app/itsm/data/itsm_state.h"

class LatencyTracker {
public:
    using Duration = std::chrono::microseconds;
    using Elapsed = std::function<Duration()>;

    // `maxGap` defaults to `engine.latency_max_gap_days`.
    explicit LatencyTracker(Elapsed elapsed, std::optional<Duration> maxGap = std::nullopt);

    // The record's clock starts (the first time) or resumes (in a later run).
    void begin(CampaignRecord& record);
    // Adds the gap since the record's last start and restarts its clock in this run.
    void resume(CampaignRecord& record);
    // Milliseconds counted so far; none while the record's clock does not run in this run.
    std::optional<std::int64_t> elapsedMs(const CampaignRecord& record) const;
    void end(const QString& id);

    bool running(const QString& id) const { return running_.contains(id); }

private:
    Elapsed elapsed_;
    Duration maxGap_;
    QHash<QString, Duration> running_;
};
