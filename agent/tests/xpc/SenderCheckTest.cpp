// Every message is checked against the process that sent it, not only against the process that
// connected: real sockets, real processes, and the app installed under a temporary root.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "ChildProcess.h"
#include "XpcTestRig.h"
#include "paths/ZephPaths.h"
#include "platform/xpc/SenderCheck.h"

namespace {

using namespace xpc_test;

// The stand-in app: a copy of the helper at the installed app's path, writable by its owner only.
class Senders : public ServiceRig {
protected:
    void SetUp() override {
        app = root.at(zeph::paths::kTrayAppExecutable);
        std::filesystem::create_directories(std::filesystem::path(app).parent_path());
        std::filesystem::copy_file(XPC_PEER_HELPER, app);
        ::chmod(app.c_str(), 0755);
        ::chmod(root.path().c_str(), 0755);  // another user runs the app too
        platform::xpc::PeerPolicy policy;
        policy.allowedExecutables = {app};
        policy.executableOwner = ::geteuid();
        startService(policy);
    }

    struct Outcome {
        zeph::testing::ExitStatus status;
        std::string output;
        std::string errors;  // the child's standard error, for a failure's message
    };

    // The app connects and is admitted; then the process holding its socket, running `program`
    // (as `user` when given), asks for the Full Disk Access status on it.
    Outcome handOver(const std::string& program, std::optional<uid_t> user) {
        zeph::testing::ChildProcess::Options options;
        options.args = {app, "connect", socketPath, user ? std::to_string(*user) : "-", program, "send", "{fd}",
                        "getFdaStatusWithReply:"};
        zeph::testing::ChildProcess child(options);
        Outcome outcome{child.wait(2 * kLimit), {}, {}};
        outcome.output = child.stdoutText();
        outcome.errors = child.stderrText();
        return outcome;
    }

    void expectRefused(const Outcome& outcome, const std::string& reason) {
        ASSERT_TRUE(outcome.status.exited) << "signal " << outcome.status.signal << "\n"
                                            << outcome.output << outcome.errors;
        EXPECT_EQ(outcome.status.code, 0) << outcome.output;
        EXPECT_EQ(outcome.output, "{\"error\":\"sender not allowed\",\"id\":null}\nend closed\n");
        EXPECT_TRUE(handlers->calls().empty());
        EXPECT_EQ(log.count("XPC: refused sender"), 1u);
        EXPECT_EQ(log.count(reason), 1u);
    }

    std::string app;
};

TEST_F(Senders, TheAppItselfIsServed) {
    const Outcome outcome = handOver(app, std::nullopt);
    ASSERT_TRUE(outcome.status.exited) << "signal " << outcome.status.signal << "\n" << outcome.output << outcome.errors;
    EXPECT_EQ(outcome.status.code, 0);
    EXPECT_EQ(outcome.output, "{\"id\":1,\"reply\":[true]}\nend answered\n");
    EXPECT_EQ(handlers->calls(), std::vector<std::string>{"getFdaStatus"});
    EXPECT_EQ(log.count("XPC: refused sender"), 0u);
}

TEST_F(Senders, AnotherProgramHoldingTheAppsSocketIsRefused) {
    // The admitted process itself runs another program after connecting.
    const Outcome outcome = handOver(XPC_PEER_HELPER, std::nullopt);
    expectRefused(outcome, "executable is not the installed app");
    EXPECT_TRUE(waitForNoActiveConnection());
}

TEST_F(Senders, TheAppRunByAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the app as another user";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const Outcome outcome = handOver(app, nobody->pw_uid);
    expectRefused(outcome, "user " + std::to_string(nobody->pw_uid) + " is not the user of the connection");
}

TEST(SenderCheck, APidSeenBeforeMustStillBeTheSameProcess) {
    const auto self = platform::xpc::readProcess(::getpid(), ::geteuid(), ::getegid());
    ASSERT_TRUE(self.has_value());
    const ucred sender{::getpid(), ::geteuid(), ::getegid()};
    const struct {
        const char* name;
        std::uint64_t pinnedStartTime;
        ucred sender;
        bool accepted;
    } cases[] = {
        {"the same process", self->startTime, sender, true},
        {"another process under the pid seen first", self->startTime + 1, sender, false},
        {"root", self->startTime, {::getpid(), 0, ::getegid()}, true},
        {"another user", self->startTime, {::getpid(), ::geteuid() + 1, ::getegid()}, false},
        {"no pid", self->startTime, {0, ::geteuid(), ::getegid()}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::xpc::PeerProcess admitted = *self;
        admitted.startTime = c.pinnedStartTime;
        platform::xpc::SenderCheck check(selfPolicy(), admitted);
        const auto verdict = check.check(c.sender);
        EXPECT_EQ(verdict.accepted, c.accepted) << verdict.reason;
    }
}

}  // namespace
