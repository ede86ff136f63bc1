// The peer check: the rules against scripted peers, and what the kernel reports of a real one.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "TempRoot.h"
#include "XpcTestRig.h"
#include "paths/ZephPaths.h"
#include "platform/xpc/PeerCheck.h"

namespace {

using platform::xpc::ExecutableFacts;
using platform::xpc::PeerPolicy;
using platform::xpc::PeerProcess;

// Used both as the allowed path and as the scripted peer's path. The file facts come from
// appPeer(), so no file has to exist here.
constexpr const char* kApp = "/root/Applications/VarnSecure.app/Contents/MacOS/VarnSecure";

// Leaves allowedUids empty, which admits any user: the peer with uid 501 passes. An empty
// allowedExecutables works the other way and admits nobody.
PeerPolicy appPolicy() {
    PeerPolicy policy;
    policy.allowedExecutables = {kApp};
    return policy;
}

// A peer that passes every rule of appPolicy(), so a refused case in the table is due to the one
// thing it changes. The user, 501, differs from the file's owner, 0, which keeps the two checks
// apart.
PeerProcess appPeer() {
    PeerProcess peer;
    peer.pid = 4242;
    peer.uid = 501;
    peer.gid = 20;
    peer.executablePath = kApp;
    peer.executable = ExecutableFacts{0, S_IFREG | 0755};
    return peer;
}

TEST(PeerCheck, OnlyTheInstalledRootOwnedAppIsAdmitted) {
    struct Case {
        const char* name;
        // Alters the peer or the policy before the check. For example, 0775 adds group write and
        // 0757 adds write for others to the accepted 0755, and either one is enough for a refusal.
        void (*change)(PeerProcess&, PeerPolicy&);
        bool accepted;
    } const cases[] = {
        {"the installed app", [](PeerProcess&, PeerPolicy&) {}, true},
        {"read-only for everyone", [](PeerProcess& p, PeerPolicy&) { p.executable->mode = S_IFREG | 0555; }, true},
        {"another executable", [](PeerProcess& p, PeerPolicy&) { p.executablePath = "/tmp/VarnSecure"; }, false},
        {"the app's path with a suffix",
         [](PeerProcess& p, PeerPolicy&) { p.executablePath = std::string(kApp) + " (deleted)"; }, false},
        {"executable unknown", [](PeerProcess& p, PeerPolicy&) { p.executablePath.clear(); }, false},
        {"executable not examinable", [](PeerProcess& p, PeerPolicy&) { p.executable.reset(); }, false},
        {"not owned by root", [](PeerProcess& p, PeerPolicy&) { p.executable->owner = 501; }, false},
        {"group-writable", [](PeerProcess& p, PeerPolicy&) { p.executable->mode = S_IFREG | 0775; }, false},
        {"writable by others", [](PeerProcess& p, PeerPolicy&) { p.executable->mode = S_IFREG | 0757; }, false},
        {"user outside the allowed users", [](PeerProcess&, PeerPolicy& q) { q.allowedUids = {502}; }, false},
        {"user among the allowed users", [](PeerProcess&, PeerPolicy& q) { q.allowedUids = {0, 501}; }, true},
        {"nothing allowed", [](PeerProcess&, PeerPolicy& q) { q.allowedExecutables.clear(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh copies for each case, so that no change carries over to the next.
        PeerProcess peer = appPeer();
        PeerPolicy policy = appPolicy();
        c.change(peer, policy);
        const auto verdict = platform::xpc::checkPeer(peer, policy);
        EXPECT_EQ(verdict.accepted, c.accepted) << verdict.reason;
        // A reason is given exactly when the peer is refused.
        EXPECT_EQ(verdict.reason.empty(), c.accepted);
    }
}

TEST(PeerCheck, TheDefaultPolicyNamesTheRequirementAndTheInstalledAppUnderTheRoot) {
    // Created before the policy, because the expected app path lies under this root.
    zeph::testing::TempRoot root;
    const PeerPolicy policy = platform::xpc::installedAppPeerPolicy();
    EXPECT_EQ(policy.requirement, "anchor apple generic and certificate leaf[subject.OU] = \"V4RNTEAM01\"");
    ASSERT_EQ(policy.allowedExecutables.size(), 1u);
    EXPECT_EQ(policy.allowedExecutables[0], root.at("/Applications/VarnSecure.app/Contents/MacOS/VarnSecure"));
    EXPECT_EQ(policy.executableOwner, 0u);
    EXPECT_TRUE(policy.allowedUids.empty());
}

TEST(PeerCheck, ReadsTheRealPeerOfASocket) {
    int pair[2];
    // Both ends belong to this process, so the peer reported for either one is the test itself and
    // can be compared with its own pid, user and executable.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    // Read while the sockets are open; the result is a copy of the facts and is still usable after
    // both are closed.
    const auto peer = platform::xpc::readPeerProcess(pair[0]);
    ::close(pair[0]);
    ::close(pair[1]);
    ASSERT_TRUE(peer.has_value());
    EXPECT_EQ(peer->pid, ::getpid());
    EXPECT_GT(peer->startTime, 0u);
    EXPECT_EQ(peer->uid, ::geteuid());
    EXPECT_EQ(peer->executablePath, xpc_test::selfExecutable());
    ASSERT_TRUE(peer->executable.has_value());
    struct stat self{};
    ASSERT_EQ(::stat(xpc_test::selfExecutable().c_str(), &self), 0);
    EXPECT_EQ(peer->executable->owner, self.st_uid);
    // Compares the full mode, file type bits included, which is why the scripted peers set S_IFREG
    // along with the permissions.
    EXPECT_EQ(peer->executable->mode, self.st_mode);
}

TEST(PeerCheck, ARefusalIsLoggedWithTheRequirement) {
    // Set up before the checks so that it catches the line logged by the refusal.
    zeph::testing::LogLines log{LOGGER, zeph::testing::kMessageOnly};
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    // The test binary is not at kApp, so the first policy refuses it. The second call admits the
    // same socket under a policy made for this process, and the count of 1 below shows that
    // admission does not log a refusal.
    EXPECT_FALSE(platform::xpc::admitPeer(pair[0], appPolicy()));
    EXPECT_TRUE(platform::xpc::admitPeer(pair[0], xpc_test::selfPolicy()));
    ::close(pair[0]);
    ::close(pair[1]);
    EXPECT_EQ(log.count("executable is not the installed app; requirement: anchor apple generic and "
                                  "certificate leaf[subject.OU] = \"V4RNTEAM01\""),
              1u);
}

}  // namespace
