/*
 * Follows feature.json from disk to the effects it sets off. Tests put a file under a temporary
 * root, read it with readFeatureFlags and hand the result to FeatureFlagSwitches, whose calls a
 * recording object turns into an ordered list of strings. Later tests skip the file and call the
 * switches directly, to pin down what they remember between calls and how start-up differs from
 * run time. The event lists are compared whole, so an extra, missing or reordered effect fails.
 * Taking the list also empties it, so each check sees what happened since the last one.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "FeatureFlags.h"
#include "LogLines.h"
#include "RecordingEffects.h"
#include "TempRoot.h"
#include "log.h"
#include "paths/ZephPaths.h"

namespace {

using feature_flags_test::FreshSwitches;
using feature_flags_test::notice;
using feature_flags_test::shippedNotices;
using notification::NotificationType;
using zeph::testing::LogLines;
using zeph::testing::TempRoot;
namespace paths = zeph::paths;

using Events = std::vector<std::string>;

// Holds the five values in the order the table rows spell them: endpoint, edr, itsm, ztna, loaded.
// The defaulted comparison lets one EXPECT_EQ cover them together.
struct Flags {
    bool endpoint, edr, itsm, ztna, loaded;
    bool operator==(const Flags&) const = default;
};

// GoogleTest finds this operator when a comparison fails and prints named values instead of raw
// bytes.
std::ostream& operator<<(std::ostream& out, const Flags& f) {
    return out << "{endpoint " << f.endpoint << ", edr " << f.edr << ", itsm " << f.itsm << ", ztna " << f.ztna
               << ", loaded " << f.loaded << "}";
}

Flags flagsOf(const FeatureFlags& f) { return {f.endpoint, f.edr, f.itsm, f.ztna, f.loaded}; }

// What `main` does with the flags at start-up.
void applyAtStartup(FeatureFlagSwitches& switches, const FeatureFlags& flags) {
    // The order of the four calls is part of what the rows expect: DLP, EDR, ITSM, then ZTNA. The
    // `true` marks start-up, which reaches the effects as startEdr(true).
    switches.applyEndpointDlpFlag(flags.endpoint, true);
    switches.applyEdrFlag(flags.edr, true);
    switches.applyItsmFlag(flags.itsm);
    // Takes the whole struct, because `loaded` decides whether the ztna value counts at all.
    switches.applyZtnaFlag(flags);
}

class FeatureFlagsTest : public ::testing::Test {
protected:
    TempRoot root;
    LogLines log{LOGGER};
};

TEST_F(FeatureFlagsTest, EdgeCasesFromFileToEffects) {
    struct Row {
        const char* name;
        const char* file;  // nullptr: no feature.json
        // What the reader must return, including values it had already taken when it hit an error.
        Flags flags;
        // Effects in the order they must happen when these flags are applied at start-up.
        Events startup;
        bool parseError;
    };
    const std::string started = notice(NotificationType::InitialScanStarted);
    // Two things to watch in the rows. With a wrong type in edr, endpoint was read before it and
    // stays true while loaded is false, so DLP starts and no ztna event follows. A top-level array
    // or a key that is not an object is no parse error: loaded is true and the flags concerned
    // stay off.
    const std::vector<Row> rows = {
        {"no file", nullptr, {false, false, false, false, false}, {"itsm_feature:0"}, false},
        {"endpoint only", R"({"endpoint":{"enable":true}})", {true, false, false, false, true},
         {"initializeFileDLP", started, "itsm_feature:0", "ztna_feature:0"}, false},
        {"a wrong type stops the reading", R"({"endpoint":{"enable":true},"edr":{"enable":"yes"}})",
         {true, false, false, false, false}, {"initializeFileDLP", started, "itsm_feature:0"}, true},
        {"a top-level array", R"([{"endpoint":{"enable":true}}])", {false, false, false, false, true},
         {"itsm_feature:0", "ztna_feature:0"}, false},
        {"enable missing inside edr", R"({"edr":{"edr_ingestion_url":"https://x"}})", {false, false, false, false, true},
         {"itsm_feature:0", "ztna_feature:0"}, false},
        {"a key that is not an object", R"({"edr":true,"itsm":{"enable":true}})", {false, false, true, false, true},
         {"itsm_feature:1", "ztna_feature:0"}, false},
        {"everything on", R"({"endpoint":{"enable":true},"edr":{"enable":true},"itsm":{"enable":true},"ztna":{"enable":true}})",
         {true, true, true, true, true}, {"initializeFileDLP", started, "startEdr(true)", "itsm_feature:1", "ztna_feature:1"},
         false},
        {"invalid JSON", R"({"endpoint":{"enable":true})", {false, false, false, false, false}, {"itsm_feature:0"}, true},
        {"comments are not allowed", "// flags\n{\"itsm\":{\"enable\":true}}", {false, false, false, false, false},
         {"itsm_feature:0"}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share one root, so a file left by the row before would otherwise be read in a
        // row that wants none.
        std::filesystem::remove(root.at(paths::kFeatureJson));
        if (row.file) root.writeFile(paths::kFeatureJson, row.file);
        // The log keeps the lines of earlier rows, so the check below compares the count before
        // and after the read.
        const std::size_t errorsBefore = log.count("[error] Failed to parse feature.json: ");

        const FeatureFlags flags = readFeatureFlags();
        EXPECT_EQ(flagsOf(flags), row.flags);
        EXPECT_EQ(log.count("[error] Failed to parse feature.json: ") - errorsBefore, row.parseError ? 1u : 0u);

        // New switches for each row, since a remembered flag would suppress the effect the row
        // expects.
        FreshSwitches fresh(shippedNotices());
        applyAtStartup(fresh.switches, flags);
        EXPECT_EQ(fresh.effects.take(), row.startup);
        // Both starts succeed by default here, so the active flag ends up equal to the endpoint
        // flag, even where the read stopped on an error.
        EXPECT_EQ(fresh.dlpActive.load(), row.flags.endpoint);
    }
}

TEST_F(FeatureFlagsTest, LogLines) {
    EXPECT_FALSE(readFeatureFlags().loaded);
    // The three escaped bytes are the UTF-8 form of the dash in the message.
    EXPECT_TRUE(log.has("[info] feature.json not found at " + root.at(paths::kFeatureJson) +
                        " \xE2\x80\x94 features disabled by default"));
    root.writeFile(paths::kFeatureJson, R"({"endpoint":{"enable":true},"ztna":{"enable":true}})");
    readFeatureFlags();
    EXPECT_TRUE(log.has("[info] Feature flags \xE2\x80\x94 endpoint(DLP): true, edr: false, itsm: false, ztna: true"));
}

// A folder or named pipe where feature.json belongs: what start-up calls returns (a pipe must not
// hang it) as for a missing file, with an error line, and start-up applies the flags as usual.
TEST_F(FeatureFlagsTest, AFolderOrPipeInPlaceOfTheFileCountsAsNoFile) {
    const std::string path = root.at(paths::kFeatureJson);
    const struct {
        const char* name;
        std::function<void()> place;
    } kinds[] = {
        {"folder", [&] { std::filesystem::create_directories(path + "/inside"); }},
        {"named pipe", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
    };
    // mkfifo does not create missing parent folders.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        // The folder case leaves a child behind, which a plain remove would refuse to delete.
        std::filesystem::remove_all(path);
        kind.place();
        const std::size_t errorsBefore = log.count("[error] feature.json at " + path + " not read (not a regular file)");

        // Opening a pipe for reading normally blocks until a writer appears, and nothing here
        // writes to it, so returning at all is part of the test.
        const FeatureFlags flags = readFeatureFlags();
        EXPECT_EQ(flagsOf(flags), (Flags{false, false, false, false, false}));
        EXPECT_EQ(log.count("[error] feature.json at " + path + " not read (not a regular file)") - errorsBefore, 1u);

        FreshSwitches fresh(shippedNotices());
        applyAtStartup(fresh.switches, flags);
        EXPECT_EQ(fresh.effects.take(), (Events{"itsm_feature:0"}));
    }
}

TEST_F(FeatureFlagsTest, EdrFlipAtRunTimeTellsTheUserButNotAtStartup) {
    FreshSwitches fresh(shippedNotices());
    const std::string updated = notice(NotificationType::PolicyUpdated);

    fresh.switches.applyEdrFlag(true, true);
    EXPECT_EQ(fresh.effects.take(), (Events{"startEdr(true)"}));
    // The second argument is now false, for a change at run time. That adds the notice after the
    // stop, and after the start below.
    fresh.switches.applyEdrFlag(false, false);
    EXPECT_EQ(fresh.effects.take(), (Events{"stopEdr", updated}));
    fresh.switches.applyEdrFlag(true, false);
    EXPECT_EQ(fresh.effects.take(), (Events{"startEdr(false)", updated}));
    fresh.switches.applyEdrFlag(true, false);  // no change, nothing
    EXPECT_EQ(fresh.effects.take(), Events{});

    // A second set with nothing remembered. Both flips are passed as start-up, so the stop comes
    // without a notice.
    FreshSwitches atStartup(shippedNotices());
    atStartup.switches.applyEdrFlag(true, true);
    atStartup.switches.applyEdrFlag(false, true);
    EXPECT_EQ(atStartup.effects.take(), (Events{"startEdr(true)", "stopEdr"}));
}

TEST_F(FeatureFlagsTest, DlpOffClearsTheActiveFlagBeforeStoppingAndTellsTheUser) {
    FreshSwitches fresh(shippedNotices());
    fresh.switches.applyEndpointDlpFlag(true, true);
    ASSERT_TRUE(fresh.dlpActive.load());
    fresh.effects.take();

    fresh.switches.applyEndpointDlpFlag(false, false);
    // The recorder reads the active flag at the moment stopFileDLP is called, so active=0 proves
    // it was cleared before the stop and not after.
    EXPECT_EQ(fresh.effects.take(), (Events{"stopFileDLP active=0", notice(NotificationType::PolicyUpdated)}));
    EXPECT_FALSE(fresh.dlpActive.load());
    fresh.switches.applyEndpointDlpFlag(false, false);
    EXPECT_EQ(fresh.effects.take(), Events{});
}

TEST_F(FeatureFlagsTest, StartFailuresAreReportedAndNotRemembered) {
    FreshSwitches fresh(shippedNotices());
    fresh.effects.dlpStarts = false;
    fresh.effects.edrStarts = false;

    fresh.switches.applyEndpointDlpFlag(true, false);
    fresh.switches.applyEdrFlag(true, false);
    // A failed start leaves the attempt and a Sentry line but no notice to the user, and DLP
    // failing does not keep EDR from being tried.
    EXPECT_EQ(fresh.effects.take(), (Events{"initializeFileDLP", "sentry:[DLP] Failed to enable Endpoint DLP after feature-flag flip",
                                            "startEdr(false)", "sentry:[EDR] Failed to enable EDR after feature-flag flip"}));
    EXPECT_EQ(log.count("[error] Failed to enable Endpoint DLP after feature-flag flip"), 1u);
    EXPECT_EQ(log.count("[error] Failed to enable EDR after feature-flag flip"), 1u);
    EXPECT_FALSE(fresh.dlpActive.load());

    // Off is what is remembered, so a later call with the flag on tries again.
    fresh.effects.dlpStarts = true;
    fresh.switches.applyEndpointDlpFlag(true, false);
    EXPECT_EQ(fresh.effects.take(), (Events{"initializeFileDLP", notice(NotificationType::InitialScanStarted)}));
    EXPECT_TRUE(fresh.dlpActive.load());
}

TEST_F(FeatureFlagsTest, AppFlagsAreSentFirstAlwaysThenOnlyOnChange) {
    FeatureFlags loaded;
    loaded.loaded = true;
    FeatureFlags notLoaded;
    // Were this value taken despite loaded being false, ztna_feature:1 would show up in the first
    // list below.
    notLoaded.ztna = true;  // ignored: the file was not read

    // Two start-ups in a row with itsm false: each one tells the app once.
    for (int startup = 1; startup <= 2; ++startup) {
        SCOPED_TRACE(startup);
        FreshSwitches fresh(shippedNotices());
        fresh.switches.applyItsmFlag(false);
        fresh.switches.applyItsmFlag(false);
        fresh.switches.applyZtnaFlag(notLoaded);
        // The first loaded value is sent even though it is false, because nothing was known
        // before. The repeat adds no event.
        fresh.switches.applyZtnaFlag(loaded);
        fresh.switches.applyZtnaFlag(loaded);
        EXPECT_EQ(fresh.effects.take(), (Events{"itsm_feature:0", "ztna_feature:0"}));
        EXPECT_TRUE(fresh.itsmKnown);
        EXPECT_TRUE(fresh.ztnaKnown);

        fresh.switches.applyItsmFlag(true);
        loaded.ztna = true;
        fresh.switches.applyZtnaFlag(loaded);
        // Back to false, since `loaded` outlives the round and the second one must begin with the
        // flag off.
        loaded.ztna = false;
        EXPECT_EQ(fresh.effects.take(), (Events{"itsm_feature:1", "ztna_feature:1"}));
        EXPECT_TRUE(fresh.itsmValue);
        EXPECT_TRUE(fresh.ztnaValue);
        EXPECT_TRUE(log.has("[info] ITSM feature flag -> on"));
        EXPECT_TRUE(log.has("[info] ZTNA feature flag -> on"));
    }
}

}  // namespace
