// The trusted clock on injected clocks and real state and manifest files under a temp root.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "LogLines.h"
#include "TempRoot.h"
#include "TrustedClock.h"
#include "log.h"
#include "paths/ZephPaths.h"
#include "platform/clock/FakeClock.h"

namespace {

using namespace std::chrono_literals;
using varn::TrustedClock;
using zeph::paths::kManifestJson;
using zeph::paths::kTrustedTimeFile;

constexpr std::int64_t kMay1At10Utc = 1714557600;  // 2024-05-01T10:00:00Z, a Wednesday
constexpr std::int64_t kDay = 86400;

// Time since boot that moves only when a test advances it. It is atomic because the reader threads
// of the last fixture test read it while the main thread moves it.
class FakeBootClock final : public varn::BootClock {
public:
    std::chrono::nanoseconds sinceBoot() const override { return now_.load(); }
    // The load and the store are two separate steps, so only one thread at a time may advance the
    // clock.
    void advance(std::chrono::nanoseconds by) { now_.store(now_.load() + by); }

private:
    std::atomic<std::chrono::nanoseconds> now_{1000s};
};

// Each test gets its own root and clocks. The clocks from makeClock() work on boot and wall, so
// they have to be gone before the fixture is; as locals of the test body they are.
class TrustedClockTest : public ::testing::Test {
protected:
    zeph::testing::TempRoot root;
    FakeBootClock boot;
    // The machine's clock is a year off unless a test says otherwise, so a reading that follows
    // it shows.
    platform::FakeClock wall{platform::Clock::SteadyTime{},
                             platform::Clock::WallTime{std::chrono::seconds(kMay1At10Utc + 365 * kDay)}};

    void setWall(std::int64_t seconds) {
        // Advances by the difference, which may be negative: from the starting value a year ahead,
        // setWall(kMay1At10Utc - 30 * kDay) moves the clock by -395 days.
        wall.advance(std::chrono::seconds(seconds) - wall.wallNow().time_since_epoch());
    }

    // The trusted clock does not create the folder of its state file; without this step nothing
    // would be persisted.
    TrustedClockTest() { std::filesystem::create_directories(std::filesystem::path(statePath()).parent_path()); }

    std::string statePath() const { return root.at(kTrustedTimeFile); }
    std::string manifestPath() const { return root.at(kManifestJson); }

    // A new clock loads the state file again, so a second call within one test stands for the next
    // run of the process.
    std::unique_ptr<TrustedClock> makeClock() { return std::make_unique<TrustedClock>(wall, boot, statePath()); }

    // A manifest as the configuration loop saves it, with a chosen modification time.
    void writeManifest(const std::string& content, std::int64_t mtime) {
        root.writeFile(kManifestJson, content);
        // Comes after the write, which would otherwise leave the current time as the modification
        // time.
        setMtime(mtime);
    }
    void setMtime(std::int64_t mtime) {
        const timespec times[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
        // A failed ASSERT returns from this helper only; the test that called it goes on, marked
        // as failed.
        ASSERT_EQ(::utimensat(AT_FDCWD, manifestPath().c_str(), times, 0), 0);
    }
    static std::string manifestWithTime(const std::string& currentTime, const std::string& zone = "") {
        std::string text = "{\n    \"current_time\": \"" + currentTime + "\",\n    \"type\": 1";
        // An empty zone leaves the member out altogether instead of writing an empty string.
        if (!zone.empty()) text += ",\n    \"timezone\": \"" + zone + "\"";
        return text + "\n}\n";
    }
    // The reverse of backendTimeToUtc for whole seconds: 1714557600 gives "2024-05-01T10:00:00Z".
    static std::string isoUtc(std::int64_t seconds) {
        const std::time_t t = seconds;
        std::tm parts{};
        ::gmtime_r(&t, &parts);
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
        return text;
    }
};

// --- the backend's time text ----------------------------------------------------------------

struct TimeTextRow {
    // No value in utc means the text has to be refused, which keeps a refusal apart from a valid
    // time of 0.
    const char* text;
    std::optional<std::int64_t> utc;
};

TEST(BackendTimeText, ReadsTheSixNumbersAndTheZoneSuffix) {
    // The offset is subtracted to reach UTC: 10:00 at +05:30 is 04:30 UTC, 19800 seconds less. A
    // missing suffix reads as UTC, minutes may be left out of the offset, and a fraction is
    // dropped rather than rounded, so .987 adds nothing.
    const TimeTextRow rows[] = {
        {"2024-05-01T10:00:00Z", kMay1At10Utc},
        {"2024-05-01T10:00:00+05:30", kMay1At10Utc - 5 * 3600 - 30 * 60},
        {"2024-05-01T10:00:00-03:00", kMay1At10Utc + 3 * 3600},
        {"2024-05-01T10:00:00", kMay1At10Utc},
        {"2024-05-01T10:00:00.987Z", kMay1At10Utc},
        {"2024-05-01T10:00:00.5+05:30", kMay1At10Utc - 19800},
        {"2024-05-01T10:00:00+05", kMay1At10Utc - 5 * 3600},
        {"2024-02-30T00:00:00Z", 1709251200},  // carried into March, as timegm does
        {"not a date", std::nullopt},
        {"", std::nullopt},
        {"2024-05-01T10:00", std::nullopt},                 // five numbers
        {"2024-05-01 10:00:00", std::nullopt},              // no "T"
        {"99999999999-05-01T10:00:00Z", std::nullopt},     // beyond an int
        {"-2147483648-05-01T10:00:00Z", std::nullopt},     // year - 1900 beyond an int
    };
    for (const auto& row : rows) {
        EXPECT_EQ(varn::backendTimeToUtc(row.text), row.utc) << row.text;
    }
}

// --- anchoring ------------------------------------------------------------------------------

TEST_F(TrustedClockTest, AnchorsAtTheBackendTimeWhateverTheSystemClockSays) {
    const TimeTextRow rows[] = {
        {"2024-05-01T10:00:00Z", kMay1At10Utc},
        {"2024-05-01T10:00:00+05:30", kMay1At10Utc - 19800},
        {"2024-05-01T10:00:00-03:00", kMay1At10Utc + 10800},
        {"2024-05-01T10:00:00", kMay1At10Utc},
    };
    for (const auto& row : rows) {
        // Otherwise the anchor stored by the row before would be loaded by the next clock as its
        // floor.
        std::filesystem::remove(statePath());
        auto clock = makeClock();
        clock->updateFromBackend(row.text, "Asia/Kolkata");
        EXPECT_EQ(clock->now(), *row.utc) << row.text;
        // An anchored reading is the anchor plus the time since boot that has passed after it,
        // hence the 7 seconds below.
        boot.advance(7s);
        wall.advance(-400 * 24h);  // the machine's clock jumps; the trusted clock does not care
        EXPECT_EQ(clock->now(), *row.utc + 7) << row.text;
        EXPECT_EQ(clock->trustLevel(), 0) << row.text;
    }
}

TEST_F(TrustedClockTest, TextThatIsNotADateChangesNothing) {
    for (const char* bad : {"not a date", "2024-05-01T10:00"}) {
        std::filesystem::remove(statePath());
        auto clock = makeClock();
        clock->updateFromBackend(bad, "Asia/Kolkata");
        // Level 2 means that no backend reply has been accepted yet.
        EXPECT_EQ(clock->trustLevel(), 2) << bad;
        // With neither an anchor nor a floor, the system clock is all there is to read.
        EXPECT_EQ(clock->now(), std::chrono::system_clock::to_time_t(wall.wallNow())) << bad;
        EXPECT_FALSE(std::filesystem::exists(statePath())) << bad;

        // An anchored clock keeps its anchor and zone.
        clock->updateFromBackend("2024-05-01T10:00:00Z", "Europe/London");
        boot.advance(3s);
        // The refused text comes with a different zone. The reading 3 s past the first anchor and
        // the unchanged file show that a bad time discards the zone as well.
        clock->updateFromBackend(bad, "Asia/Kolkata");
        EXPECT_EQ(clock->now(), kMay1At10Utc + 3) << bad;
        EXPECT_EQ(root.readFile(kTrustedTimeFile), R"({"trusted_utc":1714557600,"tz":"Europe/London"})") << bad;
    }
}

TEST_F(TrustedClockTest, StateFileHoldsTheLatestAnchorAndZone) {
    auto clock = makeClock();
    clock->updateFromBackend("2024-05-01T10:00:00Z", "Asia/Kolkata");
    EXPECT_EQ(root.readFile(kTrustedTimeFile), R"({"trusted_utc":1714557600,"tz":"Asia/Kolkata"})");

    boot.advance(10s);
    clock->updateFromBackend("2024-05-01T10:00:10+05:30", "");  // an empty zone keeps the zone
    // 10:00:10 at +05:30 is 1714557610 - 19800 = 1714537810. It is earlier than the anchor stored
    // before and still replaces it.
    EXPECT_EQ(root.readFile(kTrustedTimeFile), R"({"trusted_utc":1714537810,"tz":"Asia/Kolkata"})");
    // Nothing may be left behind under the temporary name once the state is written.
    EXPECT_FALSE(std::filesystem::exists(statePath() + ".tmp"));
}

TEST_F(TrustedClockTest, MissingStateFolderPersistsNothingButTheAnchorHolds) {
    // Removes the folder the fixture's constructor made. The clock has to keep its anchor in
    // memory and must not create the folder itself.
    std::filesystem::remove_all(std::filesystem::path(statePath()).parent_path());
    auto clock = makeClock();
    clock->updateFromBackend("2024-05-01T10:00:00Z", "UTC");
    EXPECT_EQ(clock->now(), kMay1At10Utc);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(statePath()).parent_path()));
}

// --- the floor ------------------------------------------------------------------------------

TEST_F(TrustedClockTest, PersistedFloorBeatsASystemClockSetBack) {
    root.writeFile(kTrustedTimeFile, R"({"trusted_utc":1714557600,"tz":"Asia/Kolkata"})");
    // Without an anchor the reading is the later of system clock and floor. Here the floor is 30
    // days ahead, so it wins.
    setWall(kMay1At10Utc - 30 * kDay);
    auto clock = makeClock();
    EXPECT_EQ(clock->now(), kMay1At10Utc);
    EXPECT_EQ(clock->trustLevel(), 2);  // a floor, not an anchor

    // From 30 days before the floor, 31 days forward ends one day past it.
    wall.advance(31 * 24h);  // once the system clock passes the floor, readings follow it again
    EXPECT_EQ(clock->now(), kMay1At10Utc + kDay);
}

TEST_F(TrustedClockTest, StateFileOfTheWrongShapeIsIgnored) {
    // A time given as a string or too large for a 64-bit integer is dropped, and the reading stays
    // with the system clock. A zone of the wrong type costs only the zone: 1900000000 is still
    // taken, and being later than the system clock it becomes the reading.
    const struct {
        const char* content;
        std::int64_t expectedNow;
    } rows[] = {
        {"not json", kMay1At10Utc + 365 * kDay},
        {"[1714557600]", kMay1At10Utc + 365 * kDay},
        {R"({"trusted_utc":"1900000000"})", kMay1At10Utc + 365 * kDay},
        {R"({"trusted_utc":19000000000000000000})", kMay1At10Utc + 365 * kDay},
        {R"({"trusted_utc":1900000000,"tz":5})", 1900000000},
        {R"({"tz":"UTC"})", kMay1At10Utc + 365 * kDay},
    };
    for (const auto& row : rows) {
        root.writeFile(kTrustedTimeFile, row.content);
        EXPECT_EQ(makeClock()->now(), row.expectedNow) << row.content;
    }
}

// --- the backend is the authority ------------------------------------------------------------

TEST_F(TrustedClockTest, EveryLiveReplyReAnchorsTheClockBackwardsToo) {
    auto clock = makeClock();
    clock->updateFromBackend("2024-05-01T10:00:00Z", "UTC");
    boot.advance(5s);
    // The clock read 10:00:05 at this point, so the reading falls by 15 seconds. An anchor
    // replaces the previous one instead of being held to the later of the two.
    clock->updateFromBackend("2024-05-01T09:59:50Z", "UTC");  // the backend's clock stepped back
    EXPECT_EQ(clock->now(), kMay1At10Utc - 10);
    boot.advance(4s);
    EXPECT_EQ(clock->now(), kMay1At10Utc - 6);
    // The file records the latest anchor, so a corrected backend clock is the next run's floor.
    EXPECT_EQ(root.readFile(kTrustedTimeFile), R"({"trusted_utc":1714557590,"tz":"UTC"})");
}

TEST_F(TrustedClockTest, AFarFutureReplyHoldsTimesOnlyUntilTheBackendAnswersRightAgain) {
    constexpr std::int64_t kFarFuture = 4102444800;  // 2100-01-01
    // Puts the system clock behind, so the readings further down cannot come from it.
    setWall(kMay1At10Utc - 30 * kDay);
    auto clock = makeClock();
    clock->setManifestPath(manifestPath());
    // As the configuration loop does with each reply: save the manifest, then anchor.
    writeManifest(manifestWithTime(isoUtc(kFarFuture)), 1'000'000);
    clock->updateFromBackend(isoUtc(kFarFuture), "UTC");
    EXPECT_EQ(clock->now(), kFarFuture);

    boot.advance(10s);
    writeManifest(manifestWithTime(isoUtc(kMay1At10Utc)), 1'000'010);
    // Replaces the anchor of the year 2100 and, in the state file, the floor the next run starts
    // from.
    clock->updateFromBackend(isoUtc(kMay1At10Utc), "UTC");
    // Reads at 0, 1 and 2 seconds and advances after each reading, so 3 seconds have passed when
    // the loop ends.
    for (int second = 0; second < 3; ++second) {
        EXPECT_EQ(clock->now(), kMay1At10Utc + second);
        boot.advance(1s);
    }
    std::tm local{};
    EXPECT_EQ(clock->nowLocalTm(local), kMay1At10Utc + 3);  // incident time stamps
    EXPECT_EQ(local.tm_year, 2024 - 1900);

    // A far-future manifest seen after the correct reply (saved late, or left over) is a local
    // file: it does not move the readings of the anchored clock.
    writeManifest(manifestWithTime(isoUtc(kFarFuture)), 1'000'020);
    // Two seconds are enough for the manifest to be looked at again, so the reading below would
    // show it if it counted.
    boot.advance(2s);
    EXPECT_EQ(clock->now(), kMay1At10Utc + 5);

    // The next process starts from the backend's latest time, not from the far future.
    EXPECT_EQ(root.readFile(kTrustedTimeFile), R"({"trusted_utc":1714557600,"tz":"UTC"})");
    // This clock has no manifest path and its system clock is 30 days behind, so the reading can
    // come only from the state file.
    EXPECT_EQ(makeClock()->now(), kMay1At10Utc);
}

TEST_F(TrustedClockTest, TrustLevels) {
    auto clock = makeClock();
    EXPECT_EQ(clock->trustLevel(), 2);
    clock->updateFromBackend("2024-05-01T10:00:00Z", "UTC");
    EXPECT_EQ(clock->trustLevel(), 0);
    // The limit is inclusive: 180 seconds after the last reply the level is still 0, at 181 it is
    // 1. A new reply brings it back to 0.
    boot.advance(180s);
    EXPECT_EQ(clock->trustLevel(), 0);
    boot.advance(1s);
    EXPECT_EQ(clock->trustLevel(), 1);
    clock->updateFromBackend("2024-05-01T10:03:01Z", "UTC");
    EXPECT_EQ(clock->trustLevel(), 0);
}

// --- the manifest only raises the floor -----------------------------------------------------

TEST_F(TrustedClockTest, AWeekOldManifestAtStartUpDoesNotSetTheClockBack) {
    // The system clock is right and the manifest a week behind it. A floor below the system clock
    // has no effect.
    setWall(kMay1At10Utc);
    writeManifest(manifestWithTime(isoUtc(kMay1At10Utc - 7 * kDay), "Asia/Kolkata"), kMay1At10Utc - 7 * kDay);
    auto clock = makeClock();
    clock->setManifestPath(manifestPath());
    EXPECT_EQ(clock->now(), kMay1At10Utc);
    EXPECT_EQ(clock->trustLevel(), 2);
}

TEST_F(TrustedClockTest, AManifestAheadOfASystemClockSetBackIsTheFloor) {
    // The opposite case: the manifest is 30 days ahead of the system clock and so decides the
    // reading, while the level stays at 2 because no reply came in.
    setWall(kMay1At10Utc - 30 * kDay);
    writeManifest(manifestWithTime("2024-05-01T10:00:00Z"), kMay1At10Utc);
    auto clock = makeClock();
    clock->setManifestPath(manifestPath());
    EXPECT_EQ(clock->now(), kMay1At10Utc);
    EXPECT_EQ(clock->trustLevel(), 2);
    EXPECT_FALSE(std::filesystem::exists(statePath()));  // a floor is not persisted
}

TEST_F(TrustedClockTest, ReadingsDoNotJumpBackWhenTheSavedManifestIsPickedUp) {
    auto clock = makeClock();
    clock->setManifestPath(manifestPath());
    EXPECT_EQ(clock->now(), kMay1At10Utc + 365 * kDay);  // no manifest yet: the system clock

    // One reply every 10 s, as the configuration loop makes them: save the manifest, then anchor.
    std::time_t previous = 0;
    for (int reply = 0; reply < 3; ++reply) {
        const std::int64_t backendTime = kMay1At10Utc + reply * 10;
        // The backend time doubles as the modification time, so each saved manifest differs from
        // the last and is parsed again while the clock is being read.
        writeManifest(manifestWithTime(isoUtc(backendTime), "Asia/Kolkata"), backendTime);
        clock->updateFromBackend(isoUtc(backendTime), "Asia/Kolkata");
        for (int second = 0; second < 10; ++second) {
            const std::time_t reading = clock->now();
            // Ten seconds pass between replies and the backend time also moves by 10, so each new
            // anchor continues where the last one had arrived.
            EXPECT_EQ(reading, backendTime + second);
            EXPECT_GE(reading, previous);
            previous = reading;
            boot.advance(1s);
        }
    }
    // The loop ended 10 s after the last reply; with these 171 that makes 181, one past the limit
    // for level 0.
    boot.advance(171s);  // the manifest re-read does not count as a backend reply
    EXPECT_EQ(clock->trustLevel(), 1);
}

TEST_F(TrustedClockTest, ManifestIsParsedAgainOnlyWhenItsModificationTimeChanges) {
    setWall(kMay1At10Utc - 30 * kDay);
    writeManifest(manifestWithTime("2024-05-01T10:00:00Z"), 1'000'000);
    auto clock = makeClock();
    clock->setManifestPath(manifestPath());
    EXPECT_EQ(clock->now(), kMay1At10Utc);

    writeManifest(manifestWithTime("2024-05-01T11:00:00Z"), 1'000'000);  // same modification time
    boot.advance(5s);
    // The 5 seconds are long enough for another look, but the modification time is the same, so
    // the new content goes unnoticed.
    EXPECT_EQ(clock->now(), kMay1At10Utc);

    setMtime(1'000'001);
    // Looks at the manifest are at least 2 s apart. This one finds the new modification time and
    // raises the floor by the hour written earlier.
    boot.advance(2s);
    EXPECT_EQ(clock->now(), kMay1At10Utc + 3600);
    writeManifest(manifestWithTime("2024-05-01T12:00:00Z"), 1'000'002);
    boot.advance(1s);
    EXPECT_EQ(clock->now(), kMay1At10Utc + 3600);  // less than 2 s since the last look
    boot.advance(1s);
    EXPECT_EQ(clock->now(), kMay1At10Utc + 7200);
}

TEST_F(TrustedClockTest, AnUnparseableManifestIsNotReadAgainUntilItChanges) {
    setWall(kMay1At10Utc - 30 * kDay);
    writeManifest("{\n    \"current_time\": \"2024-05-01T1", 1'000'000);  // caught mid-write
    auto clock = makeClock();
    clock->setManifestPath(manifestPath());
    EXPECT_EQ(clock->now(), kMay1At10Utc - 30 * kDay);

    // Now complete, but under the modification time already seen. A failed parse is remembered
    // too, so the reading stays with the system clock until the time changes.
    writeManifest(manifestWithTime("2024-05-01T10:00:00Z"), 1'000'000);
    boot.advance(2s);
    EXPECT_EQ(clock->now(), kMay1At10Utc - 30 * kDay);
    setMtime(1'000'001);
    boot.advance(2s);
    EXPECT_EQ(clock->now(), kMay1At10Utc);
}

TEST_F(TrustedClockTest, RefreshFromManifestResult) {
    auto clock = makeClock();
    EXPECT_FALSE(clock->refreshFromManifest(manifestPath()));  // no file

    // The result tells whether a time was taken from the file. A zone of the wrong type does not
    // stop that, as the last row shows.
    const struct {
        const char* content;
        bool applied;
    } rows[] = {
        {R"({"type": 1})", false},
        {R"({"current_time": ""})", false},
        {R"({"current_time": 1714557600})", false},
        {R"({"current_time": "yesterday"})", false},
        {R"(["2024-05-01T10:00:00Z"])", false},
        {R"({"current_time": "2024-05-01T10:00:00Z", "timezone": 3})", true},
    };
    std::int64_t mtime = 1'000'000;
    for (const auto& row : rows) {
        // Each row gets a new modification time; with the same one the file would be skipped and
        // the result would be false for the wrong reason.
        writeManifest(row.content, ++mtime);
        // The boot clock stands still here, so the 2 s between looks do not apply to a direct
        // call.
        EXPECT_EQ(clock->refreshFromManifest(manifestPath()), row.applied) << row.content;
    }
    EXPECT_FALSE(clock->refreshFromManifest(manifestPath()));  // unchanged since
    // Applying a manifest raises the floor but does not count as a backend reply.
    EXPECT_EQ(clock->trustLevel(), 2);
}

// --- local time -----------------------------------------------------------------------------

TEST_F(TrustedClockTest, LocalTimeInTheBackendsZone) {
    const char* const previousTz = std::getenv("TZ");
    // Copied because the pointer from getenv may no longer hold once the environment changes.
    const std::string tzBefore = previousTz ? previousTz : "<unset>";
    // The instant is the same for each row, 10:00 UTC on a Wednesday. At +14 hours Kiritimati has
    // reached midnight, so its day is the 2nd and its weekday 4, Thursday.
    const struct {
        const char* zone;
        int hour;
        int minute;
        long gmtoff;
        int isdst;
        int mday;
        int wday;
    } rows[] = {
        {"Asia/Kolkata", 15, 30, 19800, 0, 1, 3},
        {"America/Sao_Paulo", 7, 0, -10800, 0, 1, 3},
        {"Europe/London", 11, 0, 3600, 1, 1, 3},
        {"Pacific/Kiritimati", 0, 0, 50400, 0, 2, 4},
    };
    auto clock = makeClock();
    for (const auto& row : rows) {
        clock->updateFromBackend("2024-05-01T10:00:00Z", row.zone);
        std::tm local{};
        EXPECT_EQ(clock->nowLocalTm(local), kMay1At10Utc) << row.zone;
        EXPECT_EQ(local.tm_year, 124) << row.zone;
        EXPECT_EQ(local.tm_mon, 4) << row.zone;
        EXPECT_EQ(local.tm_mday, row.mday) << row.zone;
        EXPECT_EQ(local.tm_hour, row.hour) << row.zone;
        EXPECT_EQ(local.tm_min, row.minute) << row.zone;
        EXPECT_EQ(local.tm_sec, 0) << row.zone;
        EXPECT_EQ(local.tm_wday, row.wday) << row.zone;
        // tm_yday counts from 0. In the leap year 2024, 121 days come before May 1, so the 1st
        // gives 121 and the 2nd gives 122.
        EXPECT_EQ(local.tm_yday, 120 + row.mday) << row.zone;
        EXPECT_EQ(local.tm_gmtoff, row.gmtoff) << row.zone;
        EXPECT_EQ(local.tm_isdst, row.isdst) << row.zone;
        // The caller's offset rule: the broken-down time read back as UTC, minus the seconds.
        EXPECT_EQ(::timegm(&local) - kMay1At10Utc, row.gmtoff) << row.zone;
    }
    const char* const tzAfter = std::getenv("TZ");
    // Converting to the backend's zone must leave the TZ variable of the whole process as it was.
    EXPECT_EQ(tzAfter ? tzAfter : "<unset>", tzBefore);
}

TEST_F(TrustedClockTest, LocalTimeFallsBackToTheMachinesZone) {
    const auto machineLocal = [](std::time_t t) {
        std::tm parts{};
        ::localtime_r(&t, &parts);
        return parts;
    };
    // An empty name, a name no zone has and a path that climbs out of the zone folder all have to
    // end in the machine's own zone.
    for (const char* zone : {"", "Nowhere/City", "../../../etc/passwd"}) {
        // A stored zone would be loaded by the next clock, and an empty name keeps the zone it
        // finds.
        std::filesystem::remove(statePath());
        auto clock = makeClock();
        clock->updateFromBackend("2024-05-01T10:00:00Z", zone);
        std::tm local{};
        const std::time_t t = clock->nowLocalTm(local);
        const std::tm expected = machineLocal(t);
        EXPECT_EQ(t, kMay1At10Utc) << zone;
        EXPECT_EQ(local.tm_hour, expected.tm_hour) << zone;
        EXPECT_EQ(local.tm_min, expected.tm_min) << zone;
        EXPECT_EQ(local.tm_mday, expected.tm_mday) << zone;
        EXPECT_EQ(local.tm_gmtoff, expected.tm_gmtoff) << zone;
    }
}

TEST_F(TrustedClockTest, ZoneComesBackFromTheStateFile) {
    root.writeFile(kTrustedTimeFile, R"({"trusted_utc":1714557600,"tz":"Asia/Kolkata"})");
    // Equal to the stored time, so the reading is 10:00 UTC. The 15:30 below then comes from the
    // stored zone alone, with no backend reply.
    setWall(kMay1At10Utc);
    auto clock = makeClock();
    std::tm local{};
    clock->nowLocalTm(local);
    EXPECT_EQ(local.tm_hour, 15);
    EXPECT_EQ(local.tm_min, 30);
}

// --- a folder or pipe where a file belongs ----------------------------------------------------

// A folder, pipe or device in place of the state file or the manifest counts as no file: no
// hang, no throw, an error line, and the clock goes on.
TEST_F(TrustedClockTest, AFolderOrPipeInPlaceOfItsFilesCountsAsNoFile) {
    // With the system clock 30 days back, a reading equal to it shows that neither file supplied a
    // floor.
    setWall(kMay1At10Utc - 30 * kDay);
    const struct {
        const char* name;
        std::function<void(const std::string&)> place;
    } kinds[] = {
        {"folder", [](const std::string& path) { std::filesystem::create_directories(path + "/inside"); }},
        {"named pipe", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        // The folder of the first round is not empty, so a plain remove would fail on it.
        std::filesystem::remove_all(statePath());
        std::filesystem::remove_all(manifestPath());
        std::filesystem::create_directories(std::filesystem::path(manifestPath()).parent_path());
        kind.place(statePath());
        kind.place(manifestPath());
        // Opened before the clock is made, since the state file is read, and its error logged,
        // during construction.
        zeph::testing::LogLines log(LOGGER, zeph::testing::kMessageOnly);

        auto clock = makeClock();  // what start-up calls first
        clock->setManifestPath(manifestPath());
        // Opening a pipe for reading normally blocks until something writes to it, so reaching
        // this line also shows that the clock did not wait on one.
        EXPECT_EQ(clock->now(), kMay1At10Utc - 30 * kDay);
        EXPECT_TRUE(log.has("Trusted-time state file " + statePath() + " not read: not a regular file"));
        EXPECT_TRUE(log.has("Manifest " + manifestPath() + " not read: not a regular file"));

        clock->updateFromBackend("2024-05-01T10:00:00Z", "UTC");  // the writer skips a folder quietly
        // The anchor lives in memory and holds even though the state file's place is taken.
        EXPECT_EQ(clock->now(), kMay1At10Utc);
    }
}

// --- threads --------------------------------------------------------------------------------

TEST_F(TrustedClockTest, ReadersNeverSeeTimeGoBackWhileRepliesArrive) {
    writeManifest(manifestWithTime("2024-05-01T10:00:00Z", "Asia/Kolkata"), kMay1At10Utc);
    auto clock = makeClock();
    clock->setManifestPath(manifestPath());
    clock->updateFromBackend("2024-05-01T10:00:00Z", "Asia/Kolkata");

    constexpr int kReplies = 300;
    std::atomic<bool> done{false};
    std::atomic<int> backwards{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 8; ++r) {
        // The index is captured by value because the loop variable changes while the thread runs.
        // Even readers use now(), odd ones nowLocalTm(), so both paths run against the updates.
        readers.emplace_back([&, r] {
            std::time_t previous = 0;
            while (!done.load()) {
                std::tm local{};
                const std::time_t t = r % 2 == 0 ? clock->now() : clock->nowLocalTm(local);
                // Counted in an atomic and checked once after the join, which keeps a reader from
                // reporting a failure per step.
                if (t < previous) backwards.fetch_add(1);
                previous = t;
                clock->trustLevel();
            }
        });
    }
    for (int reply = 1; reply <= kReplies; ++reply) {
        // Moves the reading to the second the reply then anchors at. Before reply 1 the old anchor
        // plus 1 s already gives the new time, so no reader may see a step back on either side of
        // the update.
        boot.advance(1s);
        const std::string text = isoUtc(kMay1At10Utc + reply);
        if (reply % 10 == 0) writeManifest(manifestWithTime(text, "Asia/Kolkata"), kMay1At10Utc + reply);
        // The zone changes with each reply, so local-time readers run while it is being replaced.
        clock->updateFromBackend(text, reply % 2 == 0 ? "Asia/Kolkata" : "Europe/London");
    }
    // Set before the joins, since the readers loop until they see it.
    done.store(true);
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(backwards.load(), 0);
    EXPECT_EQ(clock->now(), kMay1At10Utc + kReplies);
}

// --- the process-wide instance --------------------------------------------------------------

TEST(TrustedClockInstance, LoadsTheStateFileUnderThePathRootOnFirstUse) {
    // The root has to be in place before the first getInstance() call, which loads the state file.
    // The instance then lives as long as the process, so another test using it earlier would
    // change what this one sees.
    zeph::testing::TempRoot root;
    constexpr std::int64_t kFarAhead = 4102444800;  // 2100-01-01, past any machine's clock here
    root.writeFile(kTrustedTimeFile, R"({"trusted_utc":4102444800,"tz":"UTC"})");
    TrustedClock& clock = TrustedClock::getInstance();
    EXPECT_EQ(&clock, &TrustedClock::getInstance());
    // The stored time is later than the system clock, so the reading is exactly the floor. The
    // level of 2 below confirms that loading it is not an anchor.
    EXPECT_EQ(clock.now(), kFarAhead);
    EXPECT_EQ(clock.trustLevel(), 2);
}

}  // namespace
