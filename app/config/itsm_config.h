#pragma once
// The app's integer tunables: one row a key (path below the settings' "itsm" object, default,
// inclusive bounds, hard cap, unit), two retry ladders and the five HTTP routes. Every read goes
// back to the settings, so a changed document applies at the next read; a value that breaks its
// key's rules falls back to the built-in one with one warning a key a process.

#include <QString>

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

// How a key is handed out: a plain integer or a duration of that unit.
enum class ItsmUnit { plain, ms, s, min, h, days };

// X(enumerator, path, default, min, max, hard cap, unit). On a hard-capped key the default is
// the maximum.
#define ITSM_KEYS(X) \
    X(httpConnectTimeoutS, "http.connect_timeout_s", 10, 1, 120, false, s) \
    X(httpHandshakeTimeoutS, "http.handshake_timeout_s", 10, 1, 120, false, s) \
    X(httpRequestTimeoutS, "http.request_timeout_s", 15, 1, 300, false, s) \
    X(httpIdleTimeoutS, "http.idle_timeout_s", 20, 1, 600, false, s) \
    X(httpStreakGapMin, "http.streak_gap_min", 11, 1, 240, false, min) \
    X(httpMaxResponseBytes, "http.max_response_bytes", 2097152, 65536, 2097152, true, plain) \
    X(httpErrorBodyBytes, "http.error_body_bytes", 65536, 4096, 65536, true, plain) \
    X(pollMinS, "poll.min_s", 15, 15, 3600, false, s) \
    X(pollMaxS, "poll.max_s", 3600, 60, 86400, false, s) \
    X(pollDefaultS, "poll.default_s", 60, 15, 3600, false, s) \
    X(pollDisabledS, "poll.disabled_s", 1800, 60, 86400, false, s) \
    X(pollNotFoundS, "poll.not_found_s", 3600, 60, 86400, false, s) \
    X(pollNoSessionS, "poll.no_session_s", 20, 5, 3600, false, s) \
    X(pollBackoffBaseS, "poll.backoff_base_s", 15, 5, 600, false, s) \
    X(pollBackoffMaxS, "poll.backoff_max_s", 600, 60, 7200, false, s) \
    X(pollNetworkBackoffMaxS, "poll.network_backoff_max_s", 60, 15, 3600, false, s) \
    X(pollNextPageDelayMs, "poll.next_page_delay_ms", 200, 50, 10000, false, ms) \
    X(pollJitterPercent, "poll.jitter_percent", 10, 0, 50, false, plain) \
    X(engineAckHoldMs, "engine.ack_hold_ms", 1200, 0, 10000, false, ms) \
    X(engineMaxPagesPerPoll, "engine.max_pages_per_poll", 10, 1, 100, false, plain) \
    X(enginePagePauseS, "engine.page_pause_s", 40, 1, 600, false, s) \
    X(engineLatencyMaxGapDays, "engine.latency_max_gap_days", 30, 1, 365, false, days) \
    X(engineQuizDefaultLimitS, "engine.quiz_default_limit_s", 300, 30, 3600, false, s) \
    X(engineRespondRetryAfterS, "engine.respond_retry_after_s", 60, 5, 3600, false, s) \
    X(engineMaxWakeH, "engine.max_wake_h", 6, 1, 24, false, h) \
    X(engineRespondBatchMax, "engine.respond_batch_max", 20, 1, 20, true, plain) \
    X(feedMaxPageBytes, "feed.max_page_bytes", 16777216, 262144, 16777216, true, plain) \
    X(feedMaxLogoBytes, "feed.max_logo_bytes", 65536, 4096, 65536, true, plain) \
    X(storeMaxBytes, "store.max_bytes", 33554432, 1048576, 33554432, true, plain) \
    X(storeQuarantineKeep, "store.quarantine_keep", 5, 1, 50, false, plain) \
    X(storeMaxRecords, "store.max_records", 300, 10, 5000, false, plain) \
    X(storeMaxOutbox, "store.max_outbox", 500, 10, 5000, false, plain) \
    X(storeOutboxRetentionDays, "store.outbox_retention_days", 30, 1, 365, false, days) \
    X(storeMaxObservedStepH, "store.max_observed_step_h", 24, 1, 168, false, h) \
    X(storeMaxServerErrors, "store.max_server_errors", 50, 1, 1000, false, plain) \
    X(storeClosedRetentionDays, "store.closed_retention_days", 30, 1, 365, false, days) \
    X(storeWriteDebounceMs, "store.write_debounce_ms", 400, 0, 10000, false, ms) \
    X(startGraceS, "start_grace_s", 60, 5, 600, false, s) \
    X(supportMaxAttachments, "support.max_attachments", 5, 1, 5, true, plain) \
    X(supportImageMaxBytes, "support.image_max_bytes", 10485760, 1048576, 10485760, true, plain) \
    X(supportVideoMaxBytes, "support.video_max_bytes", 52428800, 1048576, 52428800, true, plain) \
    X(supportListMaxBytes, "support.list_max_bytes", 1048576, 65536, 1048576, true, plain) \
    X(supportHeadBytes, "support.head_bytes", 262144, 16384, 262144, true, plain) \
    X(supportMaxSide, "support.max_side", 8192, 512, 8192, true, plain) \
    X(supportMaxPixels, "support.max_pixels", 40000000, 1000000, 40000000, true, plain) \
    X(supportUploadTimeoutBaseS, "support.upload_timeout_base_s", 60, 10, 600, false, plain) \
    X(supportUploadMinBytesPerS, "support.upload_min_bytes_per_s", 32768, 4096, 10485760, false, plain) \
    X(supportMaxCacheBytes, "support.max_cache_bytes", 268435456, 8388608, 268435456, true, plain) \
    X(supportMaxPlayerBytes, "support.max_player_bytes", 268435456, 8388608, 268435456, true, plain) \
    X(supportMaxPages, "support.max_pages", 25, 1, 100, false, plain) \
    X(supportMaxPending, "support.max_pending", 20, 1, 200, false, plain) \
    X(supportPendingRetentionDays, "support.pending_retention_days", 30, 1, 365, false, days) \
    X(supportBusyRetryS, "support.busy_retry_s", 30, 5, 3600, false, s) \
    X(supportPollS, "support.poll_s", 60, 15, 3600, false, s) \
    X(supportRateRetryS, "support.rate_retry_s", 60, 5, 3600, false, s) \
    X(supportTooManyRetryS, "support.too_many_retry_s", 3600, 60, 86400, false, s) \
    X(supportHoldAfterRefusalMin, "support.hold_after_refusal_min", 60, 1, 1440, false, min) \
    X(supportPlayerCopyTtlMin, "support.player_copy_ttl_min", 120, 10, 1440, false, min) \
    X(supportSweepEveryMin, "support.sweep_every_min", 30, 1, 1440, false, min) \
    X(supportPartTtlH, "support.part_ttl_h", 48, 1, 720, false, h) \
    X(supportUploadExpiryMarginS, "support.upload_expiry_margin_s", 300, 0, 3600, false, s) \
    X(appJsonMaxBytes, "protection.app_json_max_bytes", 2097152, 65536, 2097152, true, plain) \
    X(shellStartupTimeoutS, "shell.startup_timeout_s", 4, 1, 60, false, s) \
    X(shellFirstFrameTimeoutS, "shell.first_frame_timeout_s", 2, 1, 30, false, s) \
    X(shellTickS, "shell.tick_s", 5, 1, 60, false, s) \
    X(shellRepollS, "shell.repoll_s", 20, 5, 600, false, s) \
    X(shellPolicyProbeTimeoutS, "shell.policy_probe_timeout_s", 20, 1, 120, false, s) \
    X(shellPolicyRecheckS, "shell.policy_recheck_s", 70, 5, 3600, false, s) \
    X(shellBlindRechecks, "shell.blind_rechecks", 3, 0, 20, false, plain) \
    X(shellBlindGapMin, "shell.blind_gap_min", 30, 1, 1440, false, min) \
    X(shellMaxWords, "shell.max_words", 64, 8, 512, false, plain) \
    X(shellMaxOwnRows, "shell.max_own_rows", 200, 10, 5000, false, plain) \
    X(shellMaxReadIds, "shell.max_read_ids", 5000, 100, 100000, false, plain) \
    X(shellFailuresToOffline, "shell.failures_to_offline", 2, 1, 20, false, plain) \
    X(shellMinStreakS, "shell.min_streak_s", 15, 1, 600, false, s) \
    X(shellToastRepeatWindowMin, "shell.toast_repeat_window_min", 60, 1, 1440, false, min) \
    X(shellToastMergeWindowMin, "shell.toast_merge_window_min", 10, 1, 240, false, min) \
    X(shellToastMergeThreshold, "shell.toast_merge_threshold", 3, 2, 100, false, plain) \
    X(shellToastAutoHideS, "shell.toast_auto_hide_s", 7, 2, 120, false, s) \
    X(shellToggleGuardMs, "shell.toggle_guard_ms", 400, 0, 5000, false, ms) \
    X(shellMotionTimeoutMs, "shell.motion_timeout_ms", 400, 50, 10000, false, ms) \
    X(shellPrepareTimeoutMs, "shell.prepare_timeout_ms", 3000, 100, 30000, false, ms) \
    X(shellHoldGraceMs, "shell.hold_grace_ms", 1500, 100, 30000, false, ms) \
    X(shellFrameWaitMs, "shell.frame_wait_ms", 100, 16, 5000, false, ms) \
    X(shellMaxHistory, "shell.max_history", 8, 1, 64, false, plain) \
    X(shellContentFrames, "shell.content_frames", 30, 1, 600, false, plain) \
    X(shellZtnaMinIntervalMs, "shell.ztna_min_interval_ms", 500, 50, 60000, false, ms) \
    X(windowMeasureTimeoutMs, "window.measure_timeout_ms", 2000, 100, 30000, false, ms) \
    X(windowStickyHideS, "window.sticky_hide_s", 300, 5, 86400, false, s) \
    X(windowMotionTimeoutMs, "window.motion_timeout_ms", 500, 50, 10000, false, ms) \
    X(windowFrameWaitMs, "window.frame_wait_ms", 250, 16, 5000, false, ms) \
    X(windowGamePushEveryS, "window.game_push_every_s", 30, 5, 3600, false, s) \
    X(motionHoverMs, "motion.hover_ms", 90, 0, 1000, false, ms) \
    X(motionPressMs, "motion.press_ms", 90, 0, 1000, false, ms) \
    X(motionSheenFps, "motion.sheen_fps", 30, 1, 120, false, plain) \
    X(logDedupeMin, "log.sentry_dedupe_min", 360, 60, 10080, false, min)

enum class ItsmKey {
#define ITSM_KEY_ENUMERATOR(name, path, def, lo, hi, cap, unit) name,
    ITSM_KEYS(ITSM_KEY_ENUMERATOR)
#undef ITSM_KEY_ENUMERATOR
};

struct ItsmKeyRow {
    ItsmKey key;
    std::string_view path;
    std::int64_t defaultValue;
    std::int64_t min;
    std::int64_t max;
    bool hardCap;
    ItsmUnit unit;
};

inline constexpr std::array kItsmKeys = {
#define ITSM_KEY_ROW(name, path, def, lo, hi, cap, unit) \
    ItsmKeyRow{ItsmKey::name, path, def, lo, hi, cap, ItsmUnit::unit},
    ITSM_KEYS(ITSM_KEY_ROW)
#undef ITSM_KEY_ROW
};

constexpr const ItsmKeyRow& itsmKeyRow(ItsmKey key) { return kItsmKeys[static_cast<std::size_t>(key)]; }

namespace itsmConfigChecks {
constexpr bool rowsInOrderAndSound() {
    for (std::size_t i = 0; i < kItsmKeys.size(); ++i) {
        const ItsmKeyRow& row = kItsmKeys[i];
        if (static_cast<std::size_t>(row.key) != i) return false;
        if (row.min > row.defaultValue || row.defaultValue > row.max) return false;
        if (row.hardCap && row.defaultValue != row.max) return false;
    }
    return true;
}
static_assert(kItsmKeys.size() == 96);
static_assert(rowsInOrderAndSound());
}  // namespace itsmConfigChecks

enum class ItsmLadder { storeWriteRetriesMs, supportRetryS };

struct ItsmLadderRow {
    ItsmLadder ladder;
    std::string_view path;
    std::array<std::int64_t, 6> builtIn;
    std::size_t builtInCount;
    std::int64_t min;
    std::int64_t max;
};

inline constexpr std::array kItsmLadders = {
    ItsmLadderRow{ItsmLadder::storeWriteRetriesMs, "store.write_retries_ms", {50, 100, 250, 500, 1000, 1000}, 6, 1, 10000},
    ItsmLadderRow{ItsmLadder::supportRetryS, "support.retry_ladder_s", {20, 60, 120, 300}, 4, 5, 3600},
};

enum class ItsmRoute { feed, respond, login, supportTickets, supportAttachments };

struct ItsmRouteRow {
    ItsmRoute route;
    std::string_view key;
    std::string_view builtInPath;
};

inline constexpr std::array kItsmRoutes = {
    ItsmRouteRow{ItsmRoute::feed, "paths.feed", "/zephapp/campaigns"},
    ItsmRouteRow{ItsmRoute::respond, "paths.respond", "/zephapp/campaigns/respond"},
    ItsmRouteRow{ItsmRoute::login, "paths.login", "/zephapp/user-login"},
    ItsmRouteRow{ItsmRoute::supportTickets, "paths.support_tickets", "/zephapp/support/tickets"},
    ItsmRouteRow{ItsmRoute::supportAttachments, "paths.support_attachments", "/zephapp/support/attachments"},
};

class ItsmConfig {
public:
    // The current "itsm" value of the settings (nothing or null when there is none); may throw.
    using SettingsSource = std::function<std::optional<nlohmann::json>()>;
    using WarningSink = std::function<void(const QString&)>;

    static constexpr int kDefaultBackendPort = 444;
    static constexpr std::size_t kMaxLadderLength = 32;

    static std::int64_t value(ItsmKey key);
    static std::chrono::seconds _s(ItsmKey key) { return std::chrono::seconds(value(key)); }
    static std::chrono::milliseconds _ms(ItsmKey key) { return std::chrono::milliseconds(value(key)); }
    static std::chrono::minutes _min(ItsmKey key) { return std::chrono::minutes(value(key)); }
    static std::chrono::hours _h(ItsmKey key) { return std::chrono::hours(value(key)); }
    static std::chrono::days _days(ItsmKey key) { return std::chrono::days(value(key)); }

    static std::vector<std::int64_t> ladder(ItsmLadder ladder);
    // The ladder as waits: each element in milliseconds when `milliseconds`, else in seconds.
    static std::vector<std::chrono::milliseconds> _waits(ItsmLadder ladder, bool milliseconds = false);

    static QString route(ItsmRoute route);
    static QString routeFeed() { return route(ItsmRoute::feed); }
    static QString routeRespond() { return route(ItsmRoute::respond); }
    static QString routeLogin() { return route(ItsmRoute::login); }
    static QString routeSupportTickets() { return route(ItsmRoute::supportTickets); }
    static QString routeSupportAttachments() { return route(ItsmRoute::supportAttachments); }

    // `port` when it is 1 to 65535; else 444, with one warning a process.
    static int safeBackendPort(int port);

    static std::chrono::minutes httpStreakGap() { return _min(ItsmKey::httpStreakGapMin); }
    static std::int64_t httpErrorBodyBytes() { return value(ItsmKey::httpErrorBodyBytes); }
    static std::chrono::milliseconds pollNextPageDelay() { return _ms(ItsmKey::pollNextPageDelayMs); }
    static std::int64_t engineMaxPagesPerPoll() { return value(ItsmKey::engineMaxPagesPerPoll); }
    static std::chrono::seconds enginePagePause() { return _s(ItsmKey::enginePagePauseS); }
    static std::chrono::seconds engineRespondRetryAfter() { return _s(ItsmKey::engineRespondRetryAfterS); }
    static std::chrono::hours engineMaxWake() { return _h(ItsmKey::engineMaxWakeH); }
    static std::int64_t engineRespondBatchMax() { return value(ItsmKey::engineRespondBatchMax); }
    static std::int64_t feedMaxPageBytes() { return value(ItsmKey::feedMaxPageBytes); }
    static std::int64_t feedMaxLogoBytes() { return value(ItsmKey::feedMaxLogoBytes); }
    static std::int64_t storeMaxBytes() { return value(ItsmKey::storeMaxBytes); }
    static std::int64_t storeQuarantineKeep() { return value(ItsmKey::storeQuarantineKeep); }
    static std::int64_t storeMaxRecords() { return value(ItsmKey::storeMaxRecords); }
    static std::int64_t storeMaxOutbox() { return value(ItsmKey::storeMaxOutbox); }
    static std::chrono::days storeOutboxRetention() { return _days(ItsmKey::storeOutboxRetentionDays); }
    static std::chrono::hours storeMaxObservedStep() { return _h(ItsmKey::storeMaxObservedStepH); }
    static std::int64_t storeMaxServerErrors() { return value(ItsmKey::storeMaxServerErrors); }
    static std::chrono::days storeClosedRetention() { return _days(ItsmKey::storeClosedRetentionDays); }
    static std::chrono::seconds startGrace() { return _s(ItsmKey::startGraceS); }
    static std::int64_t supportMaxAttachments() { return value(ItsmKey::supportMaxAttachments); }
    static std::int64_t supportImageMaxBytes() { return value(ItsmKey::supportImageMaxBytes); }
    static std::int64_t supportVideoMaxBytes() { return value(ItsmKey::supportVideoMaxBytes); }
    static std::int64_t supportListMaxBytes() { return value(ItsmKey::supportListMaxBytes); }
    static std::int64_t supportHeadBytes() { return value(ItsmKey::supportHeadBytes); }
    static std::int64_t supportMaxSide() { return value(ItsmKey::supportMaxSide); }
    static std::int64_t supportMaxPixels() { return value(ItsmKey::supportMaxPixels); }
    static std::int64_t supportUploadTimeoutBaseS() { return value(ItsmKey::supportUploadTimeoutBaseS); }
    static std::int64_t supportUploadMinBytesPerS() { return value(ItsmKey::supportUploadMinBytesPerS); }
    static std::int64_t supportMaxPages() { return value(ItsmKey::supportMaxPages); }
    static std::int64_t supportMaxPending() { return value(ItsmKey::supportMaxPending); }
    static std::chrono::days supportPendingRetention() { return _days(ItsmKey::supportPendingRetentionDays); }
    static std::chrono::seconds supportBusyRetry() { return _s(ItsmKey::supportBusyRetryS); }
    static std::chrono::seconds supportPoll() { return _s(ItsmKey::supportPollS); }
    static std::chrono::seconds supportRateRetry() { return _s(ItsmKey::supportRateRetryS); }
    static std::chrono::seconds supportTooManyRetry() { return _s(ItsmKey::supportTooManyRetryS); }
    static std::chrono::minutes supportHoldAfterRefusal() { return _min(ItsmKey::supportHoldAfterRefusalMin); }
    static std::chrono::minutes supportPlayerCopyTtl() { return _min(ItsmKey::supportPlayerCopyTtlMin); }
    static std::chrono::minutes supportSweepEvery() { return _min(ItsmKey::supportSweepEveryMin); }
    static std::chrono::hours supportPartTtl() { return _h(ItsmKey::supportPartTtlH); }
    static std::chrono::seconds supportUploadExpiryMargin() { return _s(ItsmKey::supportUploadExpiryMarginS); }
    static std::int64_t appJsonMaxBytes() { return value(ItsmKey::appJsonMaxBytes); }
    static std::chrono::seconds shellStartupTimeout() { return _s(ItsmKey::shellStartupTimeoutS); }
    static std::chrono::seconds shellFirstFrameTimeout() { return _s(ItsmKey::shellFirstFrameTimeoutS); }
    static std::chrono::seconds shellRepoll() { return _s(ItsmKey::shellRepollS); }
    static std::chrono::seconds shellPolicyProbeTimeout() { return _s(ItsmKey::shellPolicyProbeTimeoutS); }
    static std::int64_t shellBlindRechecks() { return value(ItsmKey::shellBlindRechecks); }
    static std::chrono::minutes shellBlindGap() { return _min(ItsmKey::shellBlindGapMin); }
    static std::int64_t shellMaxWords() { return value(ItsmKey::shellMaxWords); }
    static std::int64_t shellMaxOwnRows() { return value(ItsmKey::shellMaxOwnRows); }
    static std::int64_t shellMaxReadIds() { return value(ItsmKey::shellMaxReadIds); }
    static std::int64_t shellFailuresToOffline() { return value(ItsmKey::shellFailuresToOffline); }
    static std::chrono::seconds shellMinStreak() { return _s(ItsmKey::shellMinStreakS); }
    static std::chrono::minutes shellToastRepeatWindow() { return _min(ItsmKey::shellToastRepeatWindowMin); }
    static std::chrono::milliseconds shellFrameWait() { return _ms(ItsmKey::shellFrameWaitMs); }
    static std::int64_t shellMaxHistory() { return value(ItsmKey::shellMaxHistory); }
    static std::int64_t shellContentFrames() { return value(ItsmKey::shellContentFrames); }
    static std::chrono::milliseconds shellZtnaMinInterval() { return _ms(ItsmKey::shellZtnaMinIntervalMs); }
    static std::chrono::milliseconds windowFrameWait() { return _ms(ItsmKey::windowFrameWaitMs); }
    static std::chrono::milliseconds motionHover() { return _ms(ItsmKey::motionHoverMs); }
    static std::chrono::milliseconds motionPress() { return _ms(ItsmKey::motionPressMs); }
    static std::int64_t motionSheenFps() { return value(ItsmKey::motionSheenFps); }
    static std::chrono::minutes logDedupeWindow() { return _min(ItsmKey::logDedupeMin); }

    // Replace where settings come from and where warnings go; an empty callback restores the
    // default (the settings' "itsm" object, the app logger's warnings).
    static void setSettingsSource(SettingsSource source);
    static void setWarningSink(WarningSink sink);
    // Forgets which keys were warned about (tests).
    static void resetWarnedKeys();

private:
    // The value at `path` below "itsm", or nothing; a level that is not an object warns.
    static std::optional<nlohmann::json> _lookup(std::string_view path);
    static void _warn(const QString& key, const QString& detail);
};
