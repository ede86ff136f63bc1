// The Linux list of running applications: bundled executables with an Info.plist, real children.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "ChildProcess.h"
#include "TempRoot.h"
#include "platform/apps/LinuxRunningAppSource.h"
#include "platform/apps/ProcTable.h"

namespace {

using zeph::testing::ChildProcess;

// Pastes the entries in unescaped, so a caller must pass well-formed XML, each element ending in
// its own newline.
std::string plist(const std::string& entries) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + entries +
           "</dict>\n</plist>\n";
}

// A copy of `sleep` as the executable of `<folder>/<name>.app` with the given Info.plist text.
std::string makeBundle(const std::string& folder, const std::string& name, const std::string& infoPlist) {
    const std::string contents = folder + "/" + name + ".app/Contents";
    std::filesystem::create_directories(contents + "/MacOS");
    std::ofstream(contents + "/Info.plist") << infoPlist;
    const std::string executable = contents + "/MacOS/" + name;
    std::filesystem::copy_file("/bin/sleep", executable);
    return executable;
}

// Polls for up to five seconds, because a child that has started but not yet executed its file
// still carries the name of the process it came from.
bool runsAs(pid_t pid, const std::string& name) {
    return ChildProcess::waitFor([&] { return platform::commandNameOf(pid) == name; }, std::chrono::seconds(5));
}

TEST(LinuxRunningAppSource, ListsBundledChildrenOnly) {
    const zeph::testing::TempRoot root;
    const std::string fooPath = makeBundle(root.path(), "Foo",
                                           plist("<key>CFBundleIdentifier</key><string>com.test.foo</string>\n"
                                                 "<key>CFBundleName</key><string>Foo Name</string>\n"));
    // Each of the three decoys lacks one thing: this plist breaks off inside a key, Bare has a
    // name but no identifier, and Plain lies outside any .app folder.
    const std::string brokenPath = makeBundle(root.path(), "Broken", "<plist><dict><key>CFBundleIdentifier");
    const std::string barePath = makeBundle(root.path(), "Bare", plist("<key>CFBundleName</key><string>B</string>\n"));
    const std::string plainPath = root.path() + "/Plain";
    std::filesystem::copy_file("/bin/sleep", plainPath);

    ChildProcess foo({{fooPath, "30"}});
    ChildProcess broken({{brokenPath, "30"}});
    ChildProcess bare({{barePath, "30"}});
    ChildProcess plain({{plainPath, "30"}});
    // All four must be running their own file before the list is taken; otherwise a decoy could be
    // missing only because it had not started yet.
    ASSERT_TRUE(runsAs(foo.pid(), "Foo"));
    ASSERT_TRUE(runsAs(broken.pid(), "Broken"));
    ASSERT_TRUE(runsAs(bare.pid(), "Bare"));
    ASSERT_TRUE(runsAs(plain.pid(), "Plain"));

    std::vector<std::string> asked;
    // Gives every path the same team and records what was asked, so the test can tell that the
    // lookup received the executable's path.
    platform::LinuxRunningAppSource source([&](const std::string& path) -> std::optional<std::string> {
        asked.push_back(path);
        return std::string("TEAMX");
    });
    std::vector<platform::RunningApp> ours;
    // The machine's own applications may be listed too, so only the four children count.
    for (const auto& app : source.runningApps()) {
        if (app.pid == foo.pid() || app.pid == broken.pid() || app.pid == bare.pid() || app.pid == plain.pid()) {
            ours.push_back(app);
        }
    }
    ASSERT_EQ(ours.size(), 1u);
    EXPECT_EQ(ours[0].pid, foo.pid());
    EXPECT_EQ(ours[0].bundleIdentifier, "com.test.foo");
    EXPECT_EQ(ours[0].executablePath, fooPath);
    EXPECT_EQ(ours[0].localizedName, "Foo Name");
    EXPECT_EQ(ours[0].teamIdentifier, "TEAMX");
    EXPECT_NE(std::find(asked.begin(), asked.end(), fooPath), asked.end());

    // `sleep` does not handle SIGTERM, so the signal that ended the child shows what terminate
    // sent.
    source.terminate(foo.pid());
    EXPECT_EQ(foo.wait(std::chrono::seconds(5)).signal, SIGTERM);
}

}  // namespace
