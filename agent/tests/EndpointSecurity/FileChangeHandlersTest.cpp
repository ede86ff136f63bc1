// The router's file-change branches with protection on, a stranger as sender, and the real
// protection state (a state file under a temporary root), identities and enforcement.
#include "EndpointSecurity/EventRouter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "LogLines.h"
#include "RecordingRouterServices.h"
#include "TempRoot.h"
#include "log.h"
#include "paths/ZephPaths.h"
#include "platform/es/EsMessageBuilder.h"
#include "selfProtection/ProtectionStateManager.h"
#include "selfProtection/SelfProtectionEnforcement.h"

namespace {

using platform::es::EsMessageBuilder;
using platform::es::FileBuilder;
using platform::es::ProcessBuilder;
using router_test::RecordingRouterServices;

constexpr int kSelfPid = 100;
constexpr int kStrangerPid = 4000;
constexpr int kAgentPid = 4001;
constexpr const char* kProtected = "/Library/Application Support/zeph/serverFiles/app.json";
constexpr const char* kPlain = "/Users/a/notes.txt";

EsMessageBuilder byStranger(EsMessageBuilder builder) {
    builder.process(ProcessBuilder("/tmp/evil").pid(kStrangerPid).users(501, 501));
    return builder;
}

using Queries = std::vector<std::pair<std::string, ProtectedOp>>;

class FileChangeEvent : public ::testing::Test {
protected:
    FileChangeEvent() {
        services.dlpActive = false;
        services.selfProtection = [this](const es_message_t* m, const std::string& path, ProtectedOp op) {
            return enforcer.enforce(m, path, op);
        };
        services.extendedAttributeRule = &ProtectionStateManager::isAllowedExtendedAttribute;
    }

    static std::unique_ptr<ProtectionStateManager> makeState(const zeph::testing::TempRoot& root) {
        std::filesystem::create_directories(root.at("/private/tmp"));
        auto state = std::make_unique<ProtectionStateManager>(root.at(zeph::paths::kProtectionStateFile));
        state->initializeStateFile();
        return state;
    }
    EnforcementHooks hooks() {
        EnforcementHooks h;
        h.shouldNotify = [](int) { return true; };
        h.raiseIncident = [this](const std::string& title, const std::string&) { incidents.push_back(title); };
        h.notifyUser = [](std::string) {};
        return h;
    }
    es_auth_result_t route(const EsMessageBuilder& builder) {
        const auto storage = builder.build();
        return auth_event_handler(&storage.message(), services);
    }

    zeph::testing::TempRoot root;
    std::unique_ptr<ProtectionStateManager> state = makeState(root);
    std::vector<std::string> incidents;
    SelfProtectionEnforcer enforcer{*state, hooks(), kSelfPid};
    RecordingRouterServices services;
    zeph::testing::LogLines sp{LOGGER_SP, zeph::testing::kMessageOnly};
};

struct Row {
    const char* name;
    EsMessageBuilder message;
    es_auth_result_t answer;
    Queries asked;
};

TEST_F(FileChangeEvent, EachCaseAsksAboutItsPathsInOrderAndTheFirstRefusalAnswers) {
    ASSERT_TRUE(state->isProtectionEnabled());
    const std::vector<Row> rows{
        {"rename of a protected source",
         EsMessageBuilder::renameToExisting(kProtected, kPlain), ES_AUTH_RESULT_DENY, {{kProtected, ProtectedOp::Rename}}},
        {"rename onto a protected file",
         EsMessageBuilder::renameToExisting(kPlain, kProtected), ES_AUTH_RESULT_DENY,
         {{kPlain, ProtectedOp::Rename}, {kProtected, ProtectedOp::Rename}}},
        {"rename to a new path",
         EsMessageBuilder::renameToNewPath(kPlain, "/Users/a/Documents", "b.txt"), ES_AUTH_RESULT_ALLOW,
         {{kPlain, ProtectedOp::Rename}, {"/Users/a/Documents/b.txt", ProtectedOp::Rename}}},
        {"rename into the root folder",
         EsMessageBuilder::renameToNewPath(kPlain, "/", "b.txt"), ES_AUTH_RESULT_ALLOW,
         {{kPlain, ProtectedOp::Rename}, {"/b.txt", ProtectedOp::Rename}}},
        {"rename with an empty directory",
         EsMessageBuilder::renameToNewPath(kPlain, "", "b.txt"), ES_AUTH_RESULT_ALLOW, {{kPlain, ProtectedOp::Rename}}},
        {"rename with an empty name",
         EsMessageBuilder::renameToNewPath(kPlain, "/Users/a", ""), ES_AUTH_RESULT_ALLOW, {{kPlain, ProtectedOp::Rename}}},
        {"create with an empty name",
         EsMessageBuilder::createNewPath("/Library/Application Support/zeph/serverFiles", ""), ES_AUTH_RESULT_ALLOW, {}},
        {"create in a protected folder",
         EsMessageBuilder::createNewPath("/Library/Application Support/zeph/serverFiles/", "x.json"), ES_AUTH_RESULT_DENY,
         {{"/Library/Application Support/zeph/serverFiles/x.json", ProtectedOp::Create}}},
        {"create over a protected file",
         EsMessageBuilder::createExisting(kProtected), ES_AUTH_RESULT_DENY, {{kProtected, ProtectedOp::Create}}},
        {"exchange, protected second", EsMessageBuilder::exchangedata(kPlain, kProtected), ES_AUTH_RESULT_DENY,
         {{kPlain, ProtectedOp::ExchangeData}, {kProtected, ProtectedOp::ExchangeData}}},
        {"exchange, protected first", EsMessageBuilder::exchangedata(kProtected, kPlain), ES_AUTH_RESULT_DENY,
         {{kProtected, ProtectedOp::ExchangeData}}},
        {"exchange of user files", EsMessageBuilder::exchangedata(kPlain, "/Users/a/b"), ES_AUTH_RESULT_ALLOW,
         {{kPlain, ProtectedOp::ExchangeData}, {"/Users/a/b", ProtectedOp::ExchangeData}}},
        {"quarantine attribute", EsMessageBuilder::setextattr(kProtected, "com.apple.quarantine"), ES_AUTH_RESULT_ALLOW, {}},
        {"other attribute", EsMessageBuilder::setextattr(kProtected, "com.apple.Quarantine"), ES_AUTH_RESULT_DENY,
         {{kProtected, ProtectedOp::SetXattr}}},
        {"unlink", EsMessageBuilder::unlink(kProtected), ES_AUTH_RESULT_DENY, {{kProtected, ProtectedOp::Delete}}},
        {"truncate", EsMessageBuilder::truncate(kProtected), ES_AUTH_RESULT_DENY, {{kProtected, ProtectedOp::Truncate}}},
        {"link from a protected file", EsMessageBuilder::link(kProtected, "/Users/a", "l"), ES_AUTH_RESULT_DENY,
         {{kProtected, ProtectedOp::Link}}},
        {"link into a protected folder",
         EsMessageBuilder::link(kPlain, "/Library/Application Support/zeph/serverFiles", "l"), ES_AUTH_RESULT_DENY,
         {{kPlain, ProtectedOp::Link}, {"/Library/Application Support/zeph/serverFiles/l", ProtectedOp::Link}}},
        {"setattrlist", EsMessageBuilder::setattrlist(kProtected), ES_AUTH_RESULT_DENY, {{kProtected, ProtectedOp::SetAttr}}},
        {"setflags", EsMessageBuilder::setflags(kProtected, 0), ES_AUTH_RESULT_DENY, {{kProtected, ProtectedOp::SetAttr}}},
        {"setmode", EsMessageBuilder::setmode(kProtected, 0777), ES_AUTH_RESULT_DENY, {{kProtected, ProtectedOp::Chmod}}},
        {"setowner", EsMessageBuilder::setowner(kProtected, 501, 20), ES_AUTH_RESULT_DENY, {{kProtected, ProtectedOp::Chown}}},
        {"setacl", EsMessageBuilder::setacl(kProtected), ES_AUTH_RESULT_DENY, {{kProtected, ProtectedOp::SetAcl}}},
        {"clone of a protected file", EsMessageBuilder::clone(kProtected, "/Users/a", "c"), ES_AUTH_RESULT_DENY,
         {{kProtected, ProtectedOp::Clone}}},
        {"clone into a protected folder",
         EsMessageBuilder::clone(kPlain, "/Library/Application Support/zeph/serverFiles", "c"), ES_AUTH_RESULT_DENY,
         {{kPlain, ProtectedOp::Clone}, {"/Library/Application Support/zeph/serverFiles/c", ProtectedOp::Clone}}},
    };
    for (const Row& row : rows) {
        services.selfProtectionQueries.clear();
        EXPECT_EQ(route(byStranger(row.message)), row.answer) << row.name;
        EXPECT_EQ(services.selfProtectionQueries, row.asked) << row.name;
    }
    // Every refusal came from the real enforcement, which logs it and raises the incident.
    const auto refusals = static_cast<std::size_t>(std::count_if(
        rows.begin(), rows.end(), [](const Row& row) { return row.answer == ES_AUTH_RESULT_DENY; }));
    EXPECT_EQ(sp.count("BLOCKED op="), refusals);
    EXPECT_EQ(incidents.size(), refusals);
    EXPECT_TRUE(sp.has(std::string("BLOCKED op=12 path=") + kProtected + " pid=4000 exec=/tmp/evil uid=501"));
}

TEST_F(FileChangeEvent, AnAuthorisedAgentProcessAndProtectionOffAreAllowed) {
    state->registerProcessIdentity({kAgentPid}, {"V4RNTEAM01", "com.varn.updater", "/usr/local/varn/updater", true});
    auto unlink = EsMessageBuilder::unlink(kProtected);
    unlink.process(ProcessBuilder("/usr/local/varn/updater").pid(kAgentPid));
    EXPECT_EQ(route(unlink), ES_AUTH_RESULT_ALLOW);

    ASSERT_TRUE(state->disableProtection());
    EXPECT_EQ(route(byStranger(EsMessageBuilder::unlink(kProtected))), ES_AUTH_RESULT_ALLOW);
    EXPECT_TRUE(incidents.empty());
}

TEST_F(FileChangeEvent, ARefusedCloneNeverReachesDlpAndWithDlpOffAnAllowedCloneIsAnsweredAtOnce) {
    services.dlpActive = true;
    services.dlpAction = ACTION_BLOCK;
    EXPECT_EQ(route(byStranger(EsMessageBuilder::clone(kProtected, "/Users/a", "c"))), ES_AUTH_RESULT_DENY);
    EXPECT_FALSE(services.called("endpointDlpActive"));
    EXPECT_FALSE(services.called("getFileInfo"));

    services.dlpActive = false;
    services.calls.clear();
    EXPECT_EQ(route(byStranger(EsMessageBuilder::clone(kPlain, "/Users/a", "c"))), ES_AUTH_RESULT_ALLOW);
    EXPECT_EQ(services.calls,
              (std::vector<std::string>{"enforceSelfProtection", "enforceSelfProtection", "endpointDlpActive"}));
}

}  // namespace
