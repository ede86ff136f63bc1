/*
 * Feeds hand-built Endpoint Security messages to the self-protection enforcer and checks its
 * answer, where true means blocked, along with its log lines and reports. The enforcer gets a
 * protection state, a set of hooks and the pid to treat as its own. The fixture's hooks ask a rate
 * limiter that runs on a fake clock, then store incidents and user notices in vectors for the test
 * to read. A second fixture sends the incident through the real reporting path and checks the
 * uploaded JSON.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../handlers/HandlersRig.h"
#include "EndpointSecurity/TamperIncident.h"
#include "EsProcessRecord.h"
#include "LogLines.h"
#include "TempRoot.h"
#include "dc/BlockNoticeRateLimiter.h"
#include "log.h"
#include "paths/ZephPaths.h"
#include "platform/clock/FakeClock.h"
#include "selfProtection/ProtectionStateManager.h"
#include "selfProtection/SelfProtectionEnforcement.h"

namespace {

using namespace std::chrono_literals;
using sp_test::EsProcessRecord;

// The enforcer is told which pid is its own, so the real pid of the test process plays no part.
// The callers meant as strangers use pids from 4000 up.
constexpr int kSelfPid = 100;
constexpr const char* kProtectedFile = "/Library/Application Support/zeph/serverFiles/app.json";

struct Incident {
    std::string title;
    std::string text;
};

// The enforcer on its own protection state, with the reports recorded and the rate limit on a
// clock the test moves.
class EnforcementTest : public ::testing::Test {
protected:
    // Static because it runs while the members are still being initialised, as the initialiser of
    // `state`. It uses only `root`, which is declared earlier and so already exists.
    static std::unique_ptr<ProtectionStateManager> makeState(const zeph::testing::TempRoot& root) {
        std::filesystem::create_directories(root.at("/private/tmp"));
        return std::make_unique<ProtectionStateManager>(root.at(zeph::paths::kProtectionStateFile));
    }

    // The hooks capture the fixture, so an enforcer that holds them must not outlive it. Every set
    // made here shares the same limiter and vectors, and the limiter gets its time passed in,
    // which lets a test place a block to the millisecond.
    EnforcementHooks hooks() {
        EnforcementHooks h;
        h.shouldNotify = [this](int pid) { return limiter.shouldNotify(pid, clock.steadyNow()); };
        h.raiseIncident = [this](const std::string& title, const std::string& text) { incidents.push_back({title, text}); };
        h.notifyUser = [this](std::string sentence) { notices.push_back(std::move(sentence)); };
        return h;
    }

    zeph::testing::TempRoot root;
    std::unique_ptr<ProtectionStateManager> state = makeState(root);
    zeph::testing::LogLines log{LOGGER_SP, zeph::testing::kMessageOnly};  // after the state's start-up lines
    platform::FakeClock clock;
    BlockNoticeRateLimiter limiter;
    std::vector<Incident> incidents;
    std::vector<std::string> notices;
};

// Four requests pass without a log line or a report: one from the enforcer's own pid, one with an
// empty path, one with a null message and one for a path that is not protected.
TEST_F(EnforcementTest, AllowedWithoutAnyLookup) {
    const SelfProtectionEnforcer enforcer(*state, hooks(), kSelfPid);
    EsProcessRecord self(kSelfPid, 0, "/Library/x/zeph");
    EsProcessRecord stranger(4000, 501, "/tmp/evil");

    EXPECT_FALSE(enforcer.enforce(&self.message, kProtectedFile, ProtectedOp::Delete));  // our own pid
    EXPECT_FALSE(enforcer.enforce(&stranger.message, "", ProtectedOp::Delete));
    EXPECT_FALSE(enforcer.enforce(nullptr, kProtectedFile, ProtectedOp::Delete));
    EXPECT_FALSE(enforcer.enforce(&stranger.message, "/Users/me/notes.txt", ProtectedOp::Modify));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(incidents.empty());
}

TEST_F(EnforcementTest, AuthorisedCallersAndProtectionOffAreAllowed) {
    const SelfProtectionEnforcer enforcer(*state, hooks(), kSelfPid);
    // The identity is registered for pid 4001 before the request, and the record carries the same
    // pid and path.
    state->registerProcessIdentity({4001}, {"V4RNTEAM01", "com.varn.updater", "/usr/local/varn/updater", true});
    EsProcessRecord updater(4001, 0, "/usr/local/varn/updater");
    EXPECT_FALSE(enforcer.enforce(&updater.message, kProtectedFile, ProtectedOp::Modify));

    EsProcessRecord stranger(4002, 501, "/tmp/evil");
    // An ASSERT, because the next check means something only once protection is off: pid 4002 was
    // never registered and would be blocked otherwise.
    ASSERT_TRUE(state->disableProtection());
    EXPECT_FALSE(enforcer.enforce(&stranger.message, kProtectedFile, ProtectedOp::Modify));
    EXPECT_TRUE(incidents.empty());
}

// Logging and reporting follow different rules. At 0 ms the block is logged and reported, at 4999
// ms only logged, and at 5000 ms reported again, because the five seconds are over.
TEST_F(EnforcementTest, ARootUnlinkIsBlockedLoggedAndReportedOncePerFiveSeconds) {
    const SelfProtectionEnforcer enforcer(*state, hooks(), kSelfPid);
    // Being root gives no exemption; the uid only adds " (root)" to the log line.
    EsProcessRecord root(4100, 0, "/bin/rm");

    EXPECT_TRUE(enforcer.enforce(&root.message, kProtectedFile, ProtectedOp::Delete));
    EXPECT_TRUE(log.has(std::string("BLOCKED op=0 path=") + kProtectedFile + " pid=4100 exec=/bin/rm uid=0 (root)"));
    ASSERT_EQ(incidents.size(), 1u);
    EXPECT_EQ(incidents[0].title, "Self-Protection: Protected File Tamper Attempt");
    EXPECT_EQ(incidents[0].text, std::string("Blocked delete on protected path: ") + kProtectedFile + " (pid=4100 exec=/bin/rm)");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], std::string("VarnSecure blocked an unauthorized delete on a protected file:\n") + kProtectedFile);

    // One millisecond before the limit ends.
    clock.advance(4999ms);
    EXPECT_TRUE(enforcer.enforce(&root.message, kProtectedFile, ProtectedOp::Delete));
    EXPECT_EQ(log.count("BLOCKED op=0"), 2u);  // every block is logged
    EXPECT_EQ(incidents.size(), 1u);
    EXPECT_EQ(notices.size(), 1u);

    clock.advance(1ms);
    EXPECT_TRUE(enforcer.enforce(&root.message, kProtectedFile, ProtectedOp::Delete));
    EXPECT_EQ(incidents.size(), 2u);
    EXPECT_EQ(notices.size(), 2u);
}

// The two callers have different pids. The limiter is asked per pid, so both blocks are reported
// although the clock never moves.
TEST_F(EnforcementTest, BlockLines) {
    const SelfProtectionEnforcer enforcer(*state, hooks(), kSelfPid);
    EsProcessRecord user(4200, 501, "/usr/bin/touch");
    // This flag adds a second log line to the block but does not let the caller through.
    user.process.is_platform_binary = true;
    EsProcessRecord noExecutable(4201, 501, "");
    // A message may come without an executable; the path is then logged as empty and the request
    // still blocked.
    noExecutable.process.executable = nullptr;

    EXPECT_TRUE(enforcer.enforce(&user.message, "/Library/LaunchDaemons/com.varn.security.plist", ProtectedOp::SetXattr));
    // 99 is no known operation. The log shows the raw number, while the incident text falls back
    // to "modify".
    EXPECT_TRUE(enforcer.enforce(&noExecutable.message, kProtectedFile, static_cast<ProtectedOp>(99)));

    const std::vector<std::string> expected{
        "BLOCKED op=12 path=/Library/LaunchDaemons/com.varn.security.plist pid=4200 exec=/usr/bin/touch uid=501",
        "  ↳ caller is a platform binary",
        std::string("BLOCKED op=99 path=") + kProtectedFile + " pid=4201 exec= uid=501",
    };
    // The whole log is compared, so an additional line or another order fails too.
    EXPECT_EQ(log.lines(), expected);
    ASSERT_EQ(incidents.size(), 2u);
    EXPECT_EQ(incidents[1].text, std::string("Blocked modify on protected path: ") + kProtectedFile + " (pid=4201 exec=)");
}

// The answer must not depend on reporting: an exception from a hook stays inside enforce(), its
// text is logged and the block stands.
TEST_F(EnforcementTest, AFailingReportDoesNotChangeTheAnswer) {
    EnforcementHooks h = hooks();
    h.raiseIncident = [](const std::string&, const std::string&) { throw std::runtime_error("store closed"); };
    const SelfProtectionEnforcer enforcer(*state, h, kSelfPid);
    EsProcessRecord stranger(4300, 501, "/tmp/evil");
    EXPECT_TRUE(enforcer.enforce(&stranger.message, kProtectedFile, ProtectedOp::Truncate));
    EXPECT_TRUE(log.has("Reporting the block of pid=4300 failed: store closed"));
}

TEST(ProtectedOpName, EveryValueAndOneOutside) {
    const char* const names[] = {"delete", "rename", "modify",  "truncate", "clone",    "exchangedata", "setattr", "chmod",
                                 "chown",  "setacl", "link",    "create",   "setxattr", "exec",         "unload"};
    // The position in the list is the numeric value, as in "op=12" for setxattr. A value inserted
    // in the middle of the enum shifts all later names and the numbers in the log.
    for (int value = 0; value < 15; ++value) EXPECT_STREQ(protectedOpName(static_cast<ProtectedOp>(value)), names[value]);
    // Values past either end get the fallback name and must not index outside a table.
    EXPECT_STREQ(protectedOpName(static_cast<ProtectedOp>(99)), "modify");
    EXPECT_STREQ(protectedOpName(static_cast<ProtectedOp>(-1)), "modify");
}

// The incident of a block, through the real notifier, reaches the backend.
class EnforcementIncident : public ::testing::Test {
protected:
    zeph::testing::LogLines log{LOGGER, zeph::testing::kMessageOnly};
    handlers_test::ReportingParts parts;
};

TEST_F(EnforcementIncident, TheIncidentReachesTheBackendAsATamperRecord) {
    const ProtectionStateManager state(parts.root.at(zeph::paths::kProtectionStateFile));
    EnforcementHooks h;
    // No rate limit here, so the single block is certain to be reported.
    h.shouldNotify = [](int) { return true; };
    h.raiseIncident = [this](const std::string& title, const std::string& text) {
        raiseTamperIncident(*parts.reports, *parts.configs, title, text, true);
    };
    h.notifyUser = [](std::string) {};
    const SelfProtectionEnforcer enforcer(state, h, kSelfPid);
    EsProcessRecord root(4400, 0, "/bin/rm");
    // Short enough for the backend's 100-character field.
    ASSERT_TRUE(enforcer.enforce(&root.message, "/usr/local/varn/x", ProtectedOp::Delete));

    const nlohmann::json sent = parts.incidentUpload(1);
    EXPECT_EQ(sent["policy"], "Self-Protection: Protected File Tamper Attempt");
    // This text has 75 characters. With kProtectedFile as its path it would have 112, more than
    // the field takes.
    EXPECT_EQ(sent["destination"], "Blocked delete on protected path: /usr/local/varn/x (pid=4400 exec=/bin/rm)");
    EXPECT_EQ(sent["channel"], 4);
    EXPECT_EQ(sent["report_type"], 4);
    EXPECT_EQ(sent["action"], 1);
}

}  // namespace
