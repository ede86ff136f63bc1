// The uploader on a fake clock against the backend stand-in: sign-in polls, the request, the
// unchanged-list rule, failed attempts and stops.

#include "installedApp/InstalledApp.h"

#include <gtest/gtest.h>

#include <atomic>

#include "LogLines.h"
#include "LoopRig.h"
#include "log.h"
#include "platform/clock/FakeClock.h"

namespace zeph::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
constexpr const char* kRoute = "/zephapp/endpoint/installed-apps";

// The uploader works on its own thread and reads hardwareId and list through the callbacks below,
// with no lock. A test may therefore change them only before start() or while the worker sleeps on
// the fake clock; the clock's next advance is what lets the worker go on.
class InstalledAppUpload : public ::testing::Test {
protected:
    // The default answer is status 200. A test that calls on() again for the same route replaces
    // it.
    InstalledAppUpload() { standIn.on("POST", kRoute, Reply::json(200, R"({"error_code":1})")); }

    InstalledApp::Services services() {
        return InstalledApp::Services{
            &clock,
            &rig.store,
            [this] { return hardwareId; },
            [this](const std::string& endpointId) {
                ++scans;
                // The endpoint is stamped on a copy, so list itself keeps its items as the test
                // wrote them from one scan to the next.
                json copy = list;
                for (json& item : copy) item["endpoint"] = endpointId;
                return copy;
            },
        };
    }

    // Waits until the worker sleeps on the fake clock, then moves it on.
    void advanceWhenAsleep(std::chrono::seconds step) {
        // Advancing before the worker sleeps would move the clock too early and leave the later
        // sleep unfinished. The 10s is real time, a limit for a hung worker. A failed ASSERT
        // returns only from this helper, not from the test.
        ASSERT_TRUE(clock.waitForSleepers(1, 10s));
        clock.advance(step);
    }
    void waitAsleep() { ASSERT_TRUE(clock.waitForSleepers(1, 10s)); }
    std::size_t posts() const { return standIn.countTo("POST", kRoute); }

    BackendStandIn standIn;
    StoreOnStandIn rig{standIn};
    LogLines log{LOGGER, kMessageOnly};
    platform::FakeClock clock;
    std::string hardwareId = "HW-ID-1";
    // Atomic because the worker counts up while the test thread reads.
    std::atomic<int> scans{0};
    json list = json::array({json{{"name", "Zeta"}, {"size", "12"}, {"arch", "arm64"}},
                             json{{"name", "\xC3\xA9t\xC3\xA9"}, {"signature", {{"publisher", json::array()}, {"app_name", json::array({"com.e"})}}}}});
};

TEST_F(InstalledAppUpload, WaitsForSignInThenPostsTheList) {
    rig.store.updateAccessToken("");
    InstalledApp uploader(services());
    uploader.start();
    for (int poll = 0; poll < 3; ++poll) advanceWhenAsleep(60s);
    waitAsleep();
    // After three minutes without a token there is no scan at all: sign-in is checked before the
    // list is built.
    EXPECT_EQ(scans.load(), 0);
    rig.store.updateAccessToken(kToken);
    advanceWhenAsleep(60s);
    const auto request = standIn.waitForRequest("POST", kRoute, 1, 10s);
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(scans.load(), 1);
    // The body can be compared byte for byte because nlohmann::json writes object keys in sorted
    // order, whatever order list was built in. Non-ASCII names go out as raw UTF-8, and keys an
    // item lacks, such as size for the second one, are not filled in.
    EXPECT_EQ(request->body,
              "[{\"arch\":\"arm64\",\"endpoint\":\"HW-ID-1\",\"name\":\"Zeta\",\"size\":\"12\"},"
              "{\"endpoint\":\"HW-ID-1\",\"name\":\"\xC3\xA9t\xC3\xA9\",\"signature\":{\"app_name\":[\"com.e\"],\"publisher\":[]}}]");
    // HTTP header names ignore case, so the lookup does too; a header that is absent reads as "".
    auto header = [&](const std::string& name) {
        for (const auto& [key, value] : request->headers) {
            if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
        }
        return std::string();
    };
    EXPECT_EQ(header("Authorization"), std::string("Bearer ") + kToken);
    EXPECT_EQ(header("Cookie"), kCookie);
    EXPECT_EQ(header("Content-Type"), "application/json");
    waitAsleep();
    EXPECT_TRUE(log.waitFor("AppList sent OK (status 200)"));
    for (const std::string& line : log.lines()) {
        EXPECT_EQ(line.find(kToken), std::string::npos) << line;
        EXPECT_EQ(line.find("COOKIE-SECRET"), std::string::npos) << line;
    }

    // A day later the same list is not sent again; a changed one is.
    advanceWhenAsleep(86400s);
    EXPECT_TRUE(log.waitFor("AppList: unchanged, skipping send"));
    waitAsleep();
    EXPECT_EQ(posts(), 1u);
    // Safe to change here because waitAsleep() has just seen the worker sleeping.
    list.push_back(json{{"name", "New"}});
    advanceWhenAsleep(86400s);
    ASSERT_TRUE(standIn.waitForRequest("POST", kRoute, 2, 10s).has_value());
    waitAsleep();
    uploader.stop();
    EXPECT_TRUE(log.has("InstalledApp: updateAppList loop exited"));
}

TEST_F(InstalledAppUpload, FailedStatusesRetryThenPostNextCycle) {
    // Even a 201 counts as a failure, although it is a 2xx status.
    standIn.on("POST", kRoute, Reply::json(201, "{}"));
    InstalledApp uploader(services());
    uploader.start();
    ASSERT_TRUE(standIn.waitForRequest("POST", kRoute, 1, 10s).has_value());
    // One cycle makes four attempts 15 s apart, at 0, 15, 30 and 45 s. Before each advance the
    // count is still attempt - 1, so no retry comes early.
    for (std::size_t attempt = 2; attempt <= 4; ++attempt) {
        waitAsleep();
        EXPECT_EQ(posts(), attempt - 1);
        clock.advance(15s);
        ASSERT_TRUE(standIn.waitForRequest("POST", kRoute, attempt, 10s).has_value());
    }
    waitAsleep();
    EXPECT_EQ(log.count("AppList send failed: status 201"), 4u);
    // The day's rest, then the same list again: its digest was cleared.
    clock.advance(86399s);
    // One second short of 86400 the worker must still be resting with four posts made; the last
    // second brings the fifth.
    waitAsleep();
    EXPECT_EQ(posts(), 4u);
    // Set before the final second passes, or the fifth request could still be answered with 201.
    standIn.on("POST", kRoute, Reply::json(200, "{}"));
    clock.advance(1s);
    ASSERT_TRUE(standIn.waitForRequest("POST", kRoute, 5, 10s).has_value());
    waitAsleep();
    uploader.stop();
}

TEST_F(InstalledAppUpload, StopBetweenAttemptsMakesNoMore) {
    standIn.on("POST", kRoute, Reply::text(500, "down"));
    InstalledApp uploader(services());
    uploader.start();
    ASSERT_TRUE(standIn.waitForRequest("POST", kRoute, 1, 10s).has_value());
    waitAsleep();
    // The clock is not advanced, so stop() has to end the worker in the middle of its 15 s wait.
    uploader.stop();
    EXPECT_EQ(posts(), 1u);
    EXPECT_TRUE(log.has("InstalledApp thread stopped."));
    uploader.stop();
    EXPECT_TRUE(log.has("InstalledApp thread is not running."));
}

TEST_F(InstalledAppUpload, EmptyHardwareIdAndEmptyListWaitTheRetry) {
    hardwareId.clear();
    InstalledApp uploader(services());
    uploader.start();
    // The second start() only logs that a thread is running.
    uploader.start();
    EXPECT_TRUE(log.has("InstalledApp thread is already running."));
    waitAsleep();
    EXPECT_EQ(log.count("InstalledApp: empty hw id; will retry"), 1u);
    // The hardware id is checked before the scan, so an empty one costs no scan.
    EXPECT_EQ(scans.load(), 0);
    hardwareId = "HW";  // read by the worker only after the wait below
    list = json::array();
    clock.advance(120s);
    EXPECT_TRUE(log.waitFor("AppList: empty/invalid result, retry later"));
    waitAsleep();
    EXPECT_EQ(posts(), 0u);
    uploader.stop();
}

}  // namespace
}  // namespace zeph::testing
