#include <gtest/gtest.h>

#include <QStringList>

#include <nlohmann/json.hpp>

#include "app/config/itsm_config.h"
#include "app/service/app_error.h"
#include "app/tests/fakes/qstring_printer.h"

namespace {

using Json = nlohmann::json;

// Settings and warnings the test controls; every case starts with no key warned about.
class ItsmConfigTest : public ::testing::Test {
protected:
    ItsmConfigTest() {
        ItsmConfig::resetWarnedKeys();
        ItsmConfig::setSettingsSource([this] { return settings; });
        ItsmConfig::setWarningSink([this](const QString& text) { warnings << text; });
    }
    ~ItsmConfigTest() override {
        ItsmConfig::setSettingsSource({});
        ItsmConfig::setWarningSink({});
        ItsmConfig::resetWarnedKeys();
    }

    // Sets the member at a dotted path below "itsm".
    void set(const std::string& path, Json value) {
        if (!settings) settings = Json::object();
        Json* at = &*settings;
        std::size_t start = 0;
        for (std::size_t dot; (dot = path.find('.', start)) != std::string::npos; start = dot + 1) {
            at = &(*at)[path.substr(start, dot - start)];
        }
        (*at)[path.substr(start)] = std::move(value);
    }

    std::optional<Json> settings;
    QStringList warnings;
};

std::int64_t count(std::int64_t plain) { return plain; }
template <class Rep, class Period>
std::int64_t count(std::chrono::duration<Rep, Period> duration) {
    return duration.count();
}

const char* unitWord(ItsmUnit unit) {
    switch (unit) {
        case ItsmUnit::plain: return "-";
        case ItsmUnit::ms: return "ms";
        case ItsmUnit::s: return "s";
        case ItsmUnit::min: return "min";
        case ItsmUnit::h: return "h";
        case ItsmUnit::days: return "days";
    }
    return "?";
}

#define GETTER(name) [] { return count(ItsmConfig::name()); }

struct KeyRow {
    const char* path;
    std::int64_t defaultValue;
    std::int64_t min;
    std::int64_t max;
    bool hardCap;
    const char* unit;
    std::int64_t (*getter)();
};

// The tunables as published, in the order of the enumeration.
const KeyRow kPublished[] = {
    {"http.connect_timeout_s", 10, 1, 120, false, "s", nullptr},
    {"http.handshake_timeout_s", 10, 1, 120, false, "s", nullptr},
    {"http.request_timeout_s", 15, 1, 300, false, "s", nullptr},
    {"http.idle_timeout_s", 20, 1, 600, false, "s", nullptr},
    {"http.streak_gap_min", 11, 1, 240, false, "min", GETTER(httpStreakGap)},
    {"http.max_response_bytes", 2097152, 65536, 2097152, true, "-", nullptr},
    {"http.error_body_bytes", 65536, 4096, 65536, true, "-", GETTER(httpErrorBodyBytes)},
    {"poll.min_s", 15, 15, 3600, false, "s", nullptr},
    {"poll.max_s", 3600, 60, 86400, false, "s", nullptr},
    {"poll.default_s", 60, 15, 3600, false, "s", nullptr},
    {"poll.disabled_s", 1800, 60, 86400, false, "s", nullptr},
    {"poll.not_found_s", 3600, 60, 86400, false, "s", nullptr},
    {"poll.no_session_s", 20, 5, 3600, false, "s", nullptr},
    {"poll.backoff_base_s", 15, 5, 600, false, "s", nullptr},
    {"poll.backoff_max_s", 600, 60, 7200, false, "s", nullptr},
    {"poll.network_backoff_max_s", 60, 15, 3600, false, "s", nullptr},
    {"poll.next_page_delay_ms", 200, 50, 10000, false, "ms", GETTER(pollNextPageDelay)},
    {"poll.jitter_percent", 10, 0, 50, false, "-", nullptr},
    {"engine.ack_hold_ms", 1200, 0, 10000, false, "ms", nullptr},
    {"engine.max_pages_per_poll", 10, 1, 100, false, "-", GETTER(engineMaxPagesPerPoll)},
    {"engine.page_pause_s", 40, 1, 600, false, "s", GETTER(enginePagePause)},
    {"engine.latency_max_gap_days", 30, 1, 365, false, "days", nullptr},
    {"engine.quiz_default_limit_s", 300, 30, 3600, false, "s", nullptr},
    {"engine.respond_retry_after_s", 60, 5, 3600, false, "s", GETTER(engineRespondRetryAfter)},
    {"engine.max_wake_h", 6, 1, 24, false, "h", GETTER(engineMaxWake)},
    {"engine.respond_batch_max", 20, 1, 20, true, "-", GETTER(engineRespondBatchMax)},
    {"feed.max_page_bytes", 16777216, 262144, 16777216, true, "-", GETTER(feedMaxPageBytes)},
    {"feed.max_logo_bytes", 65536, 4096, 65536, true, "-", GETTER(feedMaxLogoBytes)},
    {"store.max_bytes", 33554432, 1048576, 33554432, true, "-", GETTER(storeMaxBytes)},
    {"store.quarantine_keep", 5, 1, 50, false, "-", GETTER(storeQuarantineKeep)},
    {"store.max_records", 300, 10, 5000, false, "-", GETTER(storeMaxRecords)},
    {"store.max_outbox", 500, 10, 5000, false, "-", GETTER(storeMaxOutbox)},
    {"store.outbox_retention_days", 30, 1, 365, false, "days", GETTER(storeOutboxRetention)},
    {"store.max_observed_step_h", 24, 1, 168, false, "h", GETTER(storeMaxObservedStep)},
    {"store.max_server_errors", 50, 1, 1000, false, "-", GETTER(storeMaxServerErrors)},
    {"store.closed_retention_days", 30, 1, 365, false, "days", GETTER(storeClosedRetention)},
    {"store.write_debounce_ms", 400, 0, 10000, false, "ms", nullptr},
    {"start_grace_s", 60, 5, 600, false, "s", GETTER(startGrace)},
    {"support.max_attachments", 5, 1, 5, true, "-", GETTER(supportMaxAttachments)},
    {"support.image_max_bytes", 10485760, 1048576, 10485760, true, "-", GETTER(supportImageMaxBytes)},
    {"support.video_max_bytes", 52428800, 1048576, 52428800, true, "-", GETTER(supportVideoMaxBytes)},
    {"support.list_max_bytes", 1048576, 65536, 1048576, true, "-", GETTER(supportListMaxBytes)},
    {"support.head_bytes", 262144, 16384, 262144, true, "-", GETTER(supportHeadBytes)},
    {"support.max_side", 8192, 512, 8192, true, "-", GETTER(supportMaxSide)},
    {"support.max_pixels", 40000000, 1000000, 40000000, true, "-", GETTER(supportMaxPixels)},
    {"support.upload_timeout_base_s", 60, 10, 600, false, "-", GETTER(supportUploadTimeoutBaseS)},
    {"support.upload_min_bytes_per_s", 32768, 4096, 10485760, false, "-", GETTER(supportUploadMinBytesPerS)},
    {"support.max_cache_bytes", 268435456, 8388608, 268435456, true, "-", nullptr},
    {"support.max_player_bytes", 268435456, 8388608, 268435456, true, "-", nullptr},
    {"support.max_pages", 25, 1, 100, false, "-", GETTER(supportMaxPages)},
    {"support.max_pending", 20, 1, 200, false, "-", GETTER(supportMaxPending)},
    {"support.pending_retention_days", 30, 1, 365, false, "days", GETTER(supportPendingRetention)},
    {"support.busy_retry_s", 30, 5, 3600, false, "s", GETTER(supportBusyRetry)},
    {"support.poll_s", 60, 15, 3600, false, "s", GETTER(supportPoll)},
    {"support.rate_retry_s", 60, 5, 3600, false, "s", GETTER(supportRateRetry)},
    {"support.too_many_retry_s", 3600, 60, 86400, false, "s", GETTER(supportTooManyRetry)},
    {"support.hold_after_refusal_min", 60, 1, 1440, false, "min", GETTER(supportHoldAfterRefusal)},
    {"support.player_copy_ttl_min", 120, 10, 1440, false, "min", GETTER(supportPlayerCopyTtl)},
    {"support.sweep_every_min", 30, 1, 1440, false, "min", GETTER(supportSweepEvery)},
    {"support.part_ttl_h", 48, 1, 720, false, "h", GETTER(supportPartTtl)},
    {"support.upload_expiry_margin_s", 300, 0, 3600, false, "s", GETTER(supportUploadExpiryMargin)},
    {"protection.app_json_max_bytes", 2097152, 65536, 2097152, true, "-", GETTER(appJsonMaxBytes)},
    {"shell.startup_timeout_s", 4, 1, 60, false, "s", GETTER(shellStartupTimeout)},
    {"shell.first_frame_timeout_s", 2, 1, 30, false, "s", GETTER(shellFirstFrameTimeout)},
    {"shell.tick_s", 5, 1, 60, false, "s", nullptr},
    {"shell.repoll_s", 20, 5, 600, false, "s", GETTER(shellRepoll)},
    {"shell.policy_probe_timeout_s", 20, 1, 120, false, "s", GETTER(shellPolicyProbeTimeout)},
    {"shell.policy_recheck_s", 70, 5, 3600, false, "s", nullptr},
    {"shell.blind_rechecks", 3, 0, 20, false, "-", GETTER(shellBlindRechecks)},
    {"shell.blind_gap_min", 30, 1, 1440, false, "min", GETTER(shellBlindGap)},
    {"shell.max_words", 64, 8, 512, false, "-", GETTER(shellMaxWords)},
    {"shell.max_own_rows", 200, 10, 5000, false, "-", GETTER(shellMaxOwnRows)},
    {"shell.max_read_ids", 5000, 100, 100000, false, "-", GETTER(shellMaxReadIds)},
    {"shell.failures_to_offline", 2, 1, 20, false, "-", GETTER(shellFailuresToOffline)},
    {"shell.min_streak_s", 15, 1, 600, false, "s", GETTER(shellMinStreak)},
    {"shell.toast_repeat_window_min", 60, 1, 1440, false, "min", GETTER(shellToastRepeatWindow)},
    {"shell.toast_merge_window_min", 10, 1, 240, false, "min", nullptr},
    {"shell.toast_merge_threshold", 3, 2, 100, false, "-", nullptr},
    {"shell.toast_auto_hide_s", 7, 2, 120, false, "s", nullptr},
    {"shell.toggle_guard_ms", 400, 0, 5000, false, "ms", nullptr},
    {"shell.motion_timeout_ms", 400, 50, 10000, false, "ms", nullptr},
    {"shell.prepare_timeout_ms", 3000, 100, 30000, false, "ms", nullptr},
    {"shell.hold_grace_ms", 1500, 100, 30000, false, "ms", nullptr},
    {"shell.frame_wait_ms", 100, 16, 5000, false, "ms", GETTER(shellFrameWait)},
    {"shell.max_history", 8, 1, 64, false, "-", GETTER(shellMaxHistory)},
    {"shell.content_frames", 30, 1, 600, false, "-", GETTER(shellContentFrames)},
    {"shell.ztna_min_interval_ms", 500, 50, 60000, false, "ms", GETTER(shellZtnaMinInterval)},
    {"window.measure_timeout_ms", 2000, 100, 30000, false, "ms", nullptr},
    {"window.sticky_hide_s", 300, 5, 86400, false, "s", nullptr},
    {"window.motion_timeout_ms", 500, 50, 10000, false, "ms", nullptr},
    {"window.frame_wait_ms", 250, 16, 5000, false, "ms", GETTER(windowFrameWait)},
    {"window.game_push_every_s", 30, 5, 3600, false, "s", nullptr},
    {"motion.hover_ms", 90, 0, 1000, false, "ms", GETTER(motionHover)},
    {"motion.press_ms", 90, 0, 1000, false, "ms", GETTER(motionPress)},
    {"motion.sheen_fps", 30, 1, 120, false, "-", GETTER(motionSheenFps)},
    {"log.sentry_dedupe_min", 360, 60, 10080, false, "min", GETTER(logDedupeWindow)},
};

TEST_F(ItsmConfigTest, EveryKeyMatchesThePublishedRowAndItsGetterReadsIt) {
    ASSERT_EQ(std::size(kPublished), kItsmKeys.size());
    for (std::size_t i = 0; i < kItsmKeys.size(); ++i) {
        const KeyRow& want = kPublished[i];
        const ItsmKeyRow& row = kItsmKeys[i];
        SCOPED_TRACE(want.path);
        EXPECT_EQ(row.path, want.path);
        EXPECT_EQ(row.defaultValue, want.defaultValue);
        EXPECT_EQ(row.min, want.min);
        EXPECT_EQ(row.max, want.max);
        EXPECT_EQ(row.hardCap, want.hardCap);
        EXPECT_STREQ(unitWord(row.unit), want.unit);
        if (row.hardCap) {
            EXPECT_EQ(row.defaultValue, row.max);
        }

        settings.reset();
        EXPECT_EQ(ItsmConfig::value(row.key), want.defaultValue);
        const std::int64_t other = want.min != want.defaultValue ? want.min : want.max;
        set(want.path, other);
        EXPECT_EQ(ItsmConfig::value(row.key), other);
        if (want.getter != nullptr) {
            EXPECT_EQ(want.getter(), other);
        }
    }
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
}

TEST_F(ItsmConfigTest, DurationsCarryTheirUnit) {
    set("poll.next_page_delay_ms", 300);
    set("engine.max_wake_h", 2);
    set("store.outbox_retention_days", 3);
    EXPECT_EQ(ItsmConfig::pollNextPageDelay(), std::chrono::milliseconds(300));
    EXPECT_EQ(ItsmConfig::engineMaxWake(), std::chrono::hours(2));
    EXPECT_EQ(ItsmConfig::storeOutboxRetention(), std::chrono::days(3));
    EXPECT_EQ(ItsmConfig::_s(ItsmKey::pollMinS), std::chrono::seconds(15));
    EXPECT_EQ(ItsmConfig::logDedupeWindow(), std::chrono::minutes(360));
}

TEST_F(ItsmConfigTest, SettingsThatBreakTheRulesFallBackWithOneWarning) {
    struct Row {
        const char* name;
        std::optional<Json> itsm;
        std::vector<ItsmKey> keys;
        std::vector<std::int64_t> expected;
        QStringList warnings;
    };
    const std::uint64_t twoTo63 = std::uint64_t(1) << 63;
    const Row rows[] = {
        {"no itsm object", std::nullopt, {ItsmKey::pollMinS, ItsmKey::httpMaxResponseBytes}, {15, 2097152}, {}},
        {"itsm null", Json(nullptr), {ItsmKey::pollMinS}, {15}, {}},
        {"member null", Json{{"poll", {{"min_s", nullptr}}}}, {ItsmKey::pollMinS}, {15}, {}},
        {"in range", Json{{"poll", {{"min_s", 30}}}, {"start_grace_s", 10}}, {ItsmKey::pollMinS, ItsmKey::startGraceS}, {30, 10}, {}},
        {"below min", Json{{"poll", {{"min_s", 5}}}}, {ItsmKey::pollMinS}, {15},
         {"ItsmConfig: itsm.poll.min_s (5) is outside 15-3600; using 15"}},
        {"negative", Json{{"poll", {{"min_s", -5}}}}, {ItsmKey::pollMinS}, {15},
         {"ItsmConfig: itsm.poll.min_s (-5) is outside 15-3600; using 15"}},
        {"hard cap exceeded", Json{{"engine", {{"respond_batch_max", 50}}}}, {ItsmKey::engineRespondBatchMax}, {20},
         {"ItsmConfig: itsm.engine.respond_batch_max (50) is above the built-in limit; using 20"}},
        {"hard-capped below min", Json{{"engine", {{"respond_batch_max", 0}}}}, {ItsmKey::engineRespondBatchMax}, {20},
         {"ItsmConfig: itsm.engine.respond_batch_max (0) is outside 1-20; using 20"}},
        {"above max without cap", Json{{"poll", {{"max_s", 100000}}}}, {ItsmKey::pollMaxS}, {3600},
         {"ItsmConfig: itsm.poll.max_s (100000) is outside 60-86400; using 3600"}},
        {"2^63 without cap", Json{{"poll", {{"max_s", twoTo63}}}}, {ItsmKey::pollMaxS}, {3600},
         {"ItsmConfig: itsm.poll.max_s (9223372036854775808) is outside 60-86400; using 3600"}},
        {"2^63 with cap", Json{{"feed", {{"max_logo_bytes", twoTo63}}}}, {ItsmKey::feedMaxLogoBytes}, {65536},
         {"ItsmConfig: itsm.feed.max_logo_bytes (9223372036854775808) is above the built-in limit; using 65536"}},
        {"whole but written as double", Json{{"poll", {{"min_s", 15.0}}}}, {ItsmKey::pollMinS}, {15},
         {"ItsmConfig: itsm.poll.min_s is not a whole number (double); using 15"}},
        {"text", Json{{"poll", {{"min_s", "20"}}}}, {ItsmKey::pollMinS}, {15},
         {"ItsmConfig: itsm.poll.min_s is not a whole number (String); using 15"}},
        {"bool", Json{{"poll", {{"min_s", true}}}}, {ItsmKey::pollMinS}, {15},
         {"ItsmConfig: itsm.poll.min_s is not a whole number (bool); using 15"}},
        {"list", Json{{"poll", {{"min_s", Json::array({20})}}}}, {ItsmKey::pollMinS}, {15},
         {"ItsmConfig: itsm.poll.min_s is not a whole number (List); using 15"}},
        {"level is a number", Json{{"poll", 7}}, {ItsmKey::pollMinS, ItsmKey::pollMaxS, ItsmKey::shellTickS}, {15, 3600, 5},
         {"ItsmConfig: itsm.poll is not an object (int); using the built-in values"}},
        {"itsm is a number", Json(3), {ItsmKey::pollMinS, ItsmKey::startGraceS}, {15, 60},
         {"ItsmConfig: itsm. is not an object (int); using the built-in values"}},
        {"itsm is a list", Json::array({1}), {ItsmKey::pollMinS}, {15},
         {"ItsmConfig: itsm. is not an object (List); using the built-in values"}},
        {"one segment key under a text", Json{{"start_grace_s", "x"}}, {ItsmKey::startGraceS}, {60},
         {"ItsmConfig: itsm.start_grace_s is not a whole number (String); using 60"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ItsmConfig::resetWarnedKeys();
        warnings.clear();
        settings = row.itsm;
        for (int read = 0; read < 3; ++read) {
            for (std::size_t i = 0; i < row.keys.size(); ++i) EXPECT_EQ(ItsmConfig::value(row.keys[i]), row.expected[i]);
        }
        EXPECT_EQ(warnings, row.warnings);
    }
}

TEST_F(ItsmConfigTest, ASettingsSourceThatThrowsGivesTheBuiltInValues) {
    ItsmConfig::setSettingsSource([]() -> std::optional<Json> { throw AppError(AppErrorKind::Type, "itsm"); });
    EXPECT_EQ(ItsmConfig::value(ItsmKey::pollMinS), 15);
    EXPECT_EQ(ItsmConfig::routeFeed(), "/zephapp/campaigns");
    EXPECT_EQ(ItsmConfig::ladder(ItsmLadder::supportRetryS), (std::vector<std::int64_t>{20, 60, 120, 300}));
    ItsmConfig::setSettingsSource([]() -> std::optional<Json> { throw 42; });
    EXPECT_EQ(ItsmConfig::value(ItsmKey::pollMaxS), 3600);
    EXPECT_EQ(warnings, QStringList{"ItsmConfig: itsm. not read: TypeError; using the built-in values"});
}

TEST_F(ItsmConfigTest, ALadderIsANonEmptyListOfBoundedIntegers) {
    const std::vector<std::int64_t> builtIn{50, 100, 250, 500, 1000, 1000};
    const QStringList refused{"ItsmConfig: itsm.store.write_retries_ms is not a list of 1-10000; using the built-in list"};
    struct Row {
        const char* name;
        Json value;
        std::vector<std::int64_t> expected;
        QStringList warnings;
    };
    const Row rows[] = {
        {"accepted", Json::array({5, 10, 10000}), {5, 10, 10000}, {}},
        {"32 elements", Json(std::vector<int>(32, 7)), std::vector<std::int64_t>(32, 7), {}},
        {"empty", Json::array(), builtIn, refused},
        {"33 elements", Json(std::vector<int>(33, 7)), builtIn, refused},
        {"zero", Json::array({50, 0}), builtIn, refused},
        {"too large", Json::array({20000}), builtIn, refused},
        {"a double", Json::array({50.0}), builtIn, refused},
        {"a text", Json("50"), builtIn, refused},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ItsmConfig::resetWarnedKeys();
        warnings.clear();
        settings.reset();
        set("store.write_retries_ms", row.value);
        EXPECT_EQ(ItsmConfig::ladder(ItsmLadder::storeWriteRetriesMs), row.expected);
        EXPECT_EQ(ItsmConfig::ladder(ItsmLadder::storeWriteRetriesMs), row.expected);
        EXPECT_EQ(warnings, row.warnings);
    }
    settings.reset();
    using std::chrono::milliseconds;
    EXPECT_EQ(ItsmConfig::_waits(ItsmLadder::supportRetryS),
              (std::vector<milliseconds>{milliseconds(20000), milliseconds(60000), milliseconds(120000), milliseconds(300000)}));
    EXPECT_EQ(ItsmConfig::_waits(ItsmLadder::storeWriteRetriesMs, true).front(), milliseconds(50));
}

TEST_F(ItsmConfigTest, BothLaddersMatchThePublishedRows) {
    struct Row {
        ItsmLadder ladder;
        const char* path;
        std::vector<std::int64_t> builtIn;
        std::int64_t min;
        std::int64_t max;
    };
    const Row rows[] = {
        {ItsmLadder::storeWriteRetriesMs, "store.write_retries_ms", {50, 100, 250, 500, 1000, 1000}, 1, 10000},
        {ItsmLadder::supportRetryS, "support.retry_ladder_s", {20, 60, 120, 300}, 5, 3600},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        ItsmConfig::resetWarnedKeys();
        warnings.clear();
        settings.reset();
        EXPECT_EQ(ItsmConfig::ladder(row.ladder), row.builtIn);
        set(row.path, Json::array({row.min, row.max}));
        EXPECT_EQ(ItsmConfig::ladder(row.ladder), (std::vector<std::int64_t>{row.min, row.max}));
        set(row.path, Json::array({row.min - 1}));
        EXPECT_EQ(ItsmConfig::ladder(row.ladder), row.builtIn);
        set(row.path, Json::array({row.max + 1}));
        EXPECT_EQ(ItsmConfig::ladder(row.ladder), row.builtIn);
        EXPECT_EQ(warnings, QStringList{QString("ItsmConfig: itsm.%1 is not a list of %2-%3; using the built-in list")
                                            .arg(row.path)
                                            .arg(row.min)
                                            .arg(row.max)});
    }
}

TEST_F(ItsmConfigTest, ARouteIsALowerCasePathOfItsOwn) {
    struct Row {
        Json value;
        QString expected;
        bool warned;
    };
    const Row rows[] = {
        {"/zephapp/campaigns/next-v2", "/zephapp/campaigns/next-v2", false},
        {"/zephapp/campaigns", "/zephapp/campaigns", false},
        {"/zephapp/campaigns/respond", "/zephapp/campaigns", true},
        {"/zephapp/Campaigns", "/zephapp/campaigns", true},
        {"/zephapp/", "/zephapp/campaigns", true},
        {"/zephapp", "/zephapp/campaigns", true},
        {"/zephapp/feed/", "/zephapp/campaigns", true},
        {"/zephapp/feed?x=1", "/zephapp/campaigns", true},
        {"/zephapp/_feed", "/zephapp/campaigns", true},
        {"/other/feed", "/zephapp/campaigns", true},
        {"/zephappfeed", "/zephapp/campaigns", true},
        {12, "/zephapp/campaigns", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value.dump());
        ItsmConfig::resetWarnedKeys();
        warnings.clear();
        settings.reset();
        set("paths.feed", row.value);
        EXPECT_EQ(ItsmConfig::routeFeed(), row.expected);
        EXPECT_EQ(warnings, row.warned ? QStringList{"ItsmConfig: itsm.paths.feed is not an acceptable path; using /zephapp/campaigns"}
                                       : QStringList{});
    }
    settings.reset();
    EXPECT_EQ(ItsmConfig::routeRespond(), "/zephapp/campaigns/respond");
    EXPECT_EQ(ItsmConfig::routeLogin(), "/zephapp/user-login");
    EXPECT_EQ(ItsmConfig::routeSupportTickets(), "/zephapp/support/tickets");
    EXPECT_EQ(ItsmConfig::routeSupportAttachments(), "/zephapp/support/attachments");
}

TEST_F(ItsmConfigTest, BackendPortOutsideItsRangeIsReplacedOnce) {
    const std::pair<int, int> rows[] = {{0, 444}, {65536, 444}, {-1, 444}, {1, 1}, {65535, 65535}, {8443, 8443}};
    for (const auto& [port, expected] : rows) EXPECT_EQ(ItsmConfig::safeBackendPort(port), expected) << port;
    EXPECT_EQ(warnings, QStringList{"ItsmConfig: backend_server.port (0) is not a port; using 444"});
}

TEST(ItsmConfigDefaults, AsDocumented) {
    EXPECT_EQ(ItsmConfig::logDedupeWindow(), std::chrono::minutes(360));
    EXPECT_EQ(ItsmConfig::shellFirstFrameTimeout(), std::chrono::seconds(2));
    EXPECT_EQ(ItsmConfig::appJsonMaxBytes(), 2097152);
    EXPECT_EQ(ItsmConfig::safeBackendPort(0), 444);
    EXPECT_EQ(ItsmConfig::safeBackendPort(65536), 444);
    EXPECT_EQ(ItsmConfig::safeBackendPort(8443), 8443);
}

}  // namespace
