// Listing and ending running applications over a scripted source, and the kill fallback of a
// block against real child processes.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "AcRig.h"
#include "ChildProcess.h"
#include "TempRoot.h"
#include "platform/apps/ProcTable.h"

namespace {

using ac_test::AcRig;
using ac_test::app;
using zeph::testing::ChildProcess;

TEST(MetadataListing, OneEntryPerBundleIdAndNoneWithoutOne) {
    AcRig rig;
    rig.source.add(app(1, "/Applications/A.app/Contents/MacOS/A", "com.x.a", "TEAM"));
    rig.source.add(app(2, "/Applications/A.app/Contents/MacOS/A", "com.x.a", "TEAM"));
    rig.source.add(app(3, "/opt/bare", ""));
    rig.source.add(app(4, "/opt/other", ""));
    rig.source.add(app(5, "/Applications/B.app/Contents/MacOS/B", "com.x.b"));
    std::vector<AppBasicInfo> apps{{"stale", "stale", "stale"}};
    ASSERT_TRUE(rig.metadata.getAllRunningAppsInfo(apps));
    ASSERT_EQ(apps.size(), 2u);
    EXPECT_EQ(apps[0].executablePath, "/Applications/A.app/Contents/MacOS/A");
    EXPECT_EQ(apps[0].bundleId, "com.x.a");
    EXPECT_EQ(apps[0].teamId, "TEAM");
    EXPECT_EQ(apps[1].bundleId, "com.x.b");
    EXPECT_EQ(apps[1].teamId, "N/A");

    AcRig empty;
    EXPECT_FALSE(empty.metadata.getAllRunningAppsInfo(apps));
    EXPECT_TRUE(apps.empty());
}

TEST(MetadataTermination, MatchingIsExactAndCaseSensitive) {
    AcRig rig;
    rig.source.add(app(7, "/Applications/Editor.app/Contents/MacOS/Editor", "com.x.editor", "", "Editor"));
    EXPECT_FALSE(rig.metadata.terminateApplication("", ""));
    EXPECT_FALSE(rig.metadata.terminateApplication("COM.X.EDITOR", "editor"));
    EXPECT_FALSE(rig.metadata.terminateApplication("com.x.edit", "Edit"));
    EXPECT_TRUE(rig.source.terminateRequests().empty());
    EXPECT_TRUE(rig.clock.sleeps().empty());
    EXPECT_TRUE(rig.metadata.terminateApplication("", "Editor"));
    EXPECT_EQ(rig.source.terminateRequests(), std::vector<pid_t>{7});
}

TEST(MetadataTermination, ForceOnlyForAnAppThatStaysPastTheGrace) {
    AcRig rig;
    rig.source.add(app(8, "/Applications/Polite.app/Contents/MacOS/Polite", "com.x.polite"), true);
    rig.source.add(app(9, "/Applications/Stubborn.app/Contents/MacOS/Stubborn", "com.x.stubborn"), false);
    EXPECT_TRUE(rig.metadata.terminateApplication("com.x.polite", ""));
    EXPECT_TRUE(rig.metadata.terminateApplication("com.x.stubborn", ""));
    EXPECT_EQ(rig.source.terminateRequests(), (std::vector<pid_t>{8, 9}));
    EXPECT_EQ(rig.source.forceRequests(), std::vector<pid_t>{9});
    EXPECT_EQ(rig.clock.sleeps(), (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(500),
                                                                          std::chrono::milliseconds(500)}));
    EXPECT_TRUE(rig.log.has("[info] INFO APPEXEC: [TERMINATE] PID: 9 | Bundle: com.x.stubborn | Path: "
                            "/Applications/Stubborn.app/Contents/MacOS/Stubborn"));
    EXPECT_TRUE(rig.log.has("[info] INFO APPEXEC: [FORCE KILL] PID: 9 | Bundle: com.x.stubborn"));
    EXPECT_EQ(rig.log.count("[FORCE KILL]"), 1u);
}

TEST(MetadataBundleSize, SizeOfTheItemOrMinusOne) {
    AcRig rig;
    const zeph::testing::TempRoot root;
    const std::string file = root.path() + "/item";
    { std::ofstream(file) << "12345"; }
    EXPECT_EQ(rig.metadata.calculateAppBundleSize(file), 5);
    EXPECT_EQ(rig.metadata.calculateAppBundleSize(root.path() + "/missing"), -1);
    EXPECT_EQ(rig.log.count("[error] ERROR AC BUNDLESIZE: ["), 1u);
}

// A copy of `sleep` under `name` in `folder`, started; waits until it runs under that name.
std::unique_ptr<ChildProcess> startNamed(const std::string& folder, const std::string& name) {
    const std::string path = folder + "/" + name;
    std::filesystem::copy_file("/bin/sleep", path);
    auto child = std::make_unique<ChildProcess>(ChildProcess::Options{{path, "30"}});
    const pid_t pid = child->pid();
    EXPECT_TRUE(ChildProcess::waitFor([&] { return platform::commandNameOf(pid) == name; }, std::chrono::seconds(5)));
    return child;
}

TEST(BlockKillFallback, EndsExactlyTheNamedProcess) {
    AcRig rig;  // the scripted source lists nothing, so termination matches nothing
    const zeph::testing::TempRoot root;
    auto foo = startNamed(root.path(), "Foo");
    auto foo2 = startNamed(root.path(), "Foo2");

    qorv::_FILEINFO target;
    target.fileName = "Foo.app";
    target.bundleIdentifier = "com.test.foo";
    std::string error;
    EXPECT_TRUE(rig.ac.blockApplication(target, error));
    EXPECT_EQ(error, "");
    const auto status = foo->wait(std::chrono::seconds(5));
    EXPECT_FALSE(status.timedOut);
    EXPECT_EQ(status.signal, SIGKILL);
    EXPECT_TRUE(rig.log.has("[info] INFO APPEXEC: [KILLALL] Process: Foo"));
    EXPECT_EQ(::kill(foo2->pid(), 0), 0);

    qorv::_FILEINFO nameless;
    nameless.bundleIdentifier = "com.test.none";
    EXPECT_FALSE(rig.ac.blockApplication(nameless, error));
    EXPECT_EQ(error, "Failed to terminate application: ");
    EXPECT_EQ(::kill(foo2->pid(), 0), 0);
}

}  // namespace
