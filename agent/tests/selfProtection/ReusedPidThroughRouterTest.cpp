// A pid the system hands to another process after an agent process: through the router, on the
// real protection state, identity validator and enforcer, the later process never inherits the
// agent's authorisation, and the exit of an earlier process under the same pid takes nothing
// from the agent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EndpointSecurity/EventRouter.h"
#include "RealProtectionServices.h"
#include "platform/es/EsMessageBuilder.h"

namespace {

using platform::es::EsMessageBuilder;
using platform::es::ProcessBuilder;

constexpr std::int64_t kEarlier = 1'700'000'000;  // start times, seconds since 1970
constexpr std::int64_t kAgentStart = 1'700'000'100;
constexpr std::int64_t kLater = 1'700'000'200;
const std::string kUpdater = "/Library/Application Support/zeph/updater";

ProcessBuilder processAt(pid_t pid, std::int64_t started, const std::string& path) {
    return ProcessBuilder(path).pid(pid).startTime(started).users(0, 0);
}

ProcessBuilder agentAt(pid_t pid, std::int64_t started) {
    return processAt(pid, started, kUpdater)
        .teamId(kAgentTeamId)
        .signingId("com.varn.updater")
        .codesigningFlags(CS_VALID | CS_SIGNED);
}

// What the router heard of the pid before the operation.
enum class Seen { Exec, Exit };
struct Event {
    Seen kind;
    std::int64_t started;
    bool agent;  // the agent's program (an exec), else another
};

TEST(ReusedPidThroughRouter, AProcessInheritsNothingFromAnEarlierOneUnderItsPid) {
    const struct {
        const char* name;
        std::vector<Event> history;
        std::int64_t senderStarted;
        bool allowed;
    } cases[] = {
        {"the agent process itself", {{Seen::Exec, kAgentStart, true}}, kAgentStart, true},
        {"a later process, its exec not seen", {{Seen::Exec, kAgentStart, true}}, kLater, false},
        {"a later process after the agent's exit", {{Seen::Exec, kAgentStart, true}, {Seen::Exit, kAgentStart, true}},
         kLater, false},
        {"another program exec'd under the pid after the agent's exit",
         {{Seen::Exec, kAgentStart, true}, {Seen::Exit, kAgentStart, true}, {Seen::Exec, kLater, false}},
         kLater,
         false},
        {"an earlier process under the pid", {{Seen::Exec, kAgentStart, true}}, kEarlier, false},
        {"the agent after a late exit of an earlier process",
         {{Seen::Exec, kAgentStart, true}, {Seen::Exit, kEarlier, false}},
         kAgentStart,
         true},
        {"the agent's program exec'd again by a later process",
         {{Seen::Exec, kAgentStart, true}, {Seen::Exit, kAgentStart, true}, {Seen::Exec, kLater, true}},
         kLater,
         true},
    };
    pid_t pid = 8600;  // one pid per case: block notices are rate-limited per pid process-wide
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++pid;
        zeph::testing::TempRoot root;
        sp_test::RealProtection services(root);
        const auto route = [&](const EsMessageBuilder& message) {
            const auto storage = message.build();
            return auth_event_handler(&storage.message(), services);
        };
        for (const Event& event : c.history) {
            const ProcessBuilder process =
                event.agent ? agentAt(pid, event.started) : processAt(pid, event.started, "/usr/bin/other");
            route(event.kind == Seen::Exec ? EsMessageBuilder::exec(process).asNotification()
                                           : EsMessageBuilder::exit(0).process(process));
        }
        // The sender claims nothing: only what was recorded for its process counts.
        const ProcessBuilder sender = processAt(pid, c.senderStarted, kUpdater);
        const es_auth_result_t expected = c.allowed ? ES_AUTH_RESULT_ALLOW : ES_AUTH_RESULT_DENY;
        EXPECT_EQ(route(EsMessageBuilder::open(std::string(zeph::paths::kProtectionStateFile))
                            .flags(macos::kFRead | macos::kFWrite)
                            .process(sender)),
                  expected)
            << "write open of the state file";
        EXPECT_EQ(route(EsMessageBuilder::unlink(kUpdater).process(sender)), expected) << "unlink of an agent program";
        EXPECT_EQ(route(EsMessageBuilder::signal(macos::kSigKill)
                            .signalTarget(ProcessBuilder("/Library/Application Support/zeph/zeph")
                                              .pid(80)
                                              .teamId(kAgentTeamId)
                                              .signingId("com.varn.zeph"))
                            .process(sender)),
                  expected)
            << "kill of the daemon";
        EXPECT_TRUE(services.state().isProtectionEnabled());
    }
}

}  // namespace
