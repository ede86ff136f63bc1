// Self-protection end to end: the simulated service delivers to the real client, the router
// answers on the daemon's services, and those reach the process-wide protection state, identity
// store, code-signing stand-in (its root-owned table), rate limit and notifier, which uploads to
// the backend stand-in. The tests build on one world and run in the order written.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "ChildProcess.h"
#include "EndpointSecurity/EndpointSecurityClient.h"
#include "SampleBackend.h"
#include "TempRoot.h"
#include "dlp/Sha256OfFile.h"
#include "globalConfigs.h"
#include "paths/ZephPaths.h"
#include "platform/es/EndpointSecuritySimulator.h"
#include "platform/es/EsMessageBuilder.h"
#include "selfProtection/AgentTeamId.h"
#include "selfProtection/ProtectionStateManager.h"

namespace {

using namespace std::chrono_literals;
using platform::es::DeliveryStatus;
using platform::es::EsMessageBuilder;
using platform::es::FileBuilder;
using platform::es::ProcessBuilder;
using platform::es::Simulator;
using platform::es::SimulatorOutcome;
using zeph::testing::ChildProcess;

// Short enough for the backend's 100-character field.
constexpr const char* kProtectedFile = "/usr/local/varn/x";
constexpr std::int32_t kReadWrite = macos::kFRead | macos::kFWrite;
constexpr pid_t kStranger = 7200;
constexpr pid_t kUpdater = 7300;

struct ProtectedWorld : ::testing::Environment {
    void SetUp() override {
        root = std::make_unique<zeph::testing::TempRoot>();
        backend = std::make_unique<zeph::testing::SampleBackend>(ZEPH_SAMPLE_ORGANISATION_DIR, "localhost");
        root->writeFile(zeph::paths::kServerConfigJson, backend->serverConfigJson());
        root->writeFile(zeph::paths::kTokenJson, R"({"at":"whole-path-token","cookies":"session=whole-path",)"
                                                 R"("username":"sample.user@example.test"})");
        ::setenv("ZEPH_CA_FILE", root->writeFile("/backend-root-ca.pem", backend->server().rootCaPem()).c_str(), 1);

        // An agent program on disk, signed by the agent's team in the code-signing table.
        updater = root->writeFile("/Library/Application Support/zeph/bin/updater", "the updater's code");
        const nlohmann::json table = {
            {updater,
             {{"identifier", "com.varn.updater"},
              {"teamIdentifier", kAgentTeamId},
              {"sha256", sha256OfFile(updater)},
              {"certificates", {{{"commonName", "Developer ID Application: Varn"}, {"organizationalUnit", {kAgentTeamId}}}}}}},
        };
        root->writeFile(zeph::paths::kCodeSigningTable, table.dump());
    }
    void TearDown() override {
        deleteEndpointSecurityClient();
        Simulator::instance().reset();
        ::unsetenv("ZEPH_CA_FILE");
        backend.reset();
        root.reset();
    }
    std::unique_ptr<zeph::testing::TempRoot> root;
    std::unique_ptr<zeph::testing::SampleBackend> backend;
    std::string updater;  // on-disk path of the signed agent program
};

auto* const kWorld = dynamic_cast<ProtectedWorld*>(::testing::AddGlobalTestEnvironment(new ProtectedWorld));

SimulatorOutcome deliver(const platform::es::MessageStorage& message) {
    const auto delivery = Simulator::instance().deliverSync(message.message());
    EXPECT_EQ(delivery.status, DeliveryStatus::Delivered);
    EXPECT_FALSE(delivery.outcome.unanswered());
    return delivery.outcome;
}

platform::es::MessageStorage writeOpenOfTheProtectedFileBy(ProcessBuilder opener) {
    return EsMessageBuilder::open(FileBuilder(kProtectedFile)).flags(kReadWrite).process(std::move(opener)).build();
}

TEST(SelfProtectionWholePath, TheClientStartsOnTheDaemonsServices) {
    ASSERT_TRUE(GlobalConfigs::getInstance()->initGlobalConfigs());
    ASSERT_TRUE(ProtectionStateManager::getInstance().isProtectionEnabled());
    Simulator::instance().reset();
    const char* argv[] = {"zeph", nullptr};
    ASSERT_TRUE(initializeEndpointSecurity(1, argv));
}

TEST(SelfProtectionWholePath, AStrangersWriteOpenIsRefusedAndItsIncidentReachesTheBackend) {
    const auto outcome =
        deliver(writeOpenOfTheProtectedFileBy(ProcessBuilder("/usr/bin/vim").pid(kStranger).users(501, 501)));
    EXPECT_EQ(outcome.answer, platform::es::AnswerKind::Flags);
    EXPECT_EQ(outcome.flags, 0u);

    const auto upload = kWorld->backend->server().waitForRequest("POST", "/zephapp/report-data", 1, 20s);
    ASSERT_TRUE(upload.has_value());
    const nlohmann::json sent = nlohmann::json::parse(upload->body, nullptr, false);
    ASSERT_TRUE(sent.is_object()) << upload->body;
    EXPECT_EQ(sent["policy"], "Self-Protection: Protected File Tamper Attempt");
    EXPECT_EQ(sent["destination"],
              std::string("Blocked modify on protected path: ") + kProtectedFile + " (pid=7200 exec=/usr/bin/vim)");
    EXPECT_EQ(sent["channel"], 4);
    EXPECT_EQ(sent["report_type"], 4);
}

TEST(SelfProtectionWholePath, TheSameOpenByAnAgentProgramKnownFromItsExecIsAllowed) {
    // The kernel vouches for nothing here (no code-signing flags): the static check against the
    // signing table validates the identity in the background.
    const auto exec = EsMessageBuilder::exec(ProcessBuilder(kWorld->updater)
                                                 .pid(kUpdater)
                                                 .teamId(kAgentTeamId)
                                                 .signingId("com.varn.updater"))
                          .asNotification()
                          .build();
    deliver(exec);
    ASSERT_TRUE(ChildProcess::waitFor([] { return ProtectionStateManager::getInstance().isAuthorizedProcess({kUpdater}); }, 10s));

    const auto outcome = deliver(writeOpenOfTheProtectedFileBy(
        ProcessBuilder(kWorld->updater).pid(kUpdater).teamId(kAgentTeamId).signingId("com.varn.updater")));
    EXPECT_EQ(outcome.flags, static_cast<std::uint32_t>(kReadWrite));
}

TEST(SelfProtectionWholePath, AKillOfAnAgentProcessIsDenied) {
    const auto kill = EsMessageBuilder::signal(macos::kSigKill)
                          .signalTarget(ProcessBuilder("/Library/Application Support/zeph/zeph")
                                            .pid(80)
                                            .teamId(kAgentTeamId)
                                            .signingId("com.varn.zeph"))
                          .process(ProcessBuilder("/usr/bin/killall").pid(kStranger).users(0, 0))
                          .build();
    const auto outcome = deliver(kill);
    EXPECT_EQ(outcome.answer, platform::es::AnswerKind::Auth);
    EXPECT_EQ(outcome.result, ES_AUTH_RESULT_DENY);
}

}  // namespace
