// What the start-up load makes of something other than a plain JSON file at serverConfig.json,
// token.json or app.json: a folder, a named pipe, nesting past the cap, a file past the size cap.
// Each counts as a missing file with an error line, and the load goes on.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "QueuedCommands.h"
#include "../dc/CapturedLog.h"
#include "SessionTokenFile.h"
#include "TempRoot.h"
#include "coreUtility/BoundedJson.h"
#include "globalConfigs.h"
#include "log.h"
#include "paths/ZephPaths.h"

namespace {

using zeph::testing::CapturedLog;
using zeph::testing::TempRoot;
namespace paths = zeph::paths;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string nestedPast(std::size_t cap) {
    const std::size_t depth = cap + 1;
    return "{\"a\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

enum class Shape { Folder, Pipe, TooDeep, TooLarge };

// Puts `shape` at the fixed path; returns what the error line about it must hold.
std::string place(const TempRoot& root, std::string_view fixedPath, Shape shape) {
    const std::string path = root.at(fixedPath);
    fs::create_directories(fs::path(path).parent_path());
    switch (shape) {
        case Shape::Folder:
            fs::create_directory(path);
            return "not a regular file";
        case Shape::Pipe:
            EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
            return "not a regular file";
        case Shape::TooDeep:
            root.writeFile(fixedPath, nestedPast(boundedJson::kDefaultMaxDepth));
            return "nested deeper than 64 levels";
        case Shape::TooLarge:
            root.writeFile(fixedPath, "{}");
            fs::resize_file(path, boundedJson::kFileMaxBytes + 1);  // sparse: costs no disk
            return "too large";
    }
    return {};
}

// Runs `work` on a thread of its own and waits for it a bounded time; false when it took longer.
// Work stuck on the pipe at `pipe` is freed by opening and closing the pipe's other end, so the
// test always ends.
bool finishesWithin(const std::function<void()>& work, const std::string& pipe, std::chrono::seconds limit) {
    std::promise<void> finished;
    std::future<void> done = finished.get_future();
    std::thread worker([&] {
        work();
        finished.set_value();
    });
    const bool inTime = done.wait_for(limit) == std::future_status::ready;
    while (done.wait_for(100ms) != std::future_status::ready) {
        const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
    }
    worker.join();
    return inTime;
}

class HostileFilesTest : public ::testing::Test {
protected:
    std::vector<COMMANDS> queued() { return zeph::testing::drainQueuedCommands(commands); }

    TempRoot root;
    coreUtility::CommandHandler commands;
};

struct Target {
    const char* name;
    std::string_view fixedPath;
    // The load's own line about the file, then the store as the load left it.
    std::function<void(const GlobalConfigs&, const CapturedLog&, const std::string& path, const std::string& why)> check;
};

TEST_F(HostileFilesTest, AnythingButARegularFileWithinTheCapsCountsAsMissingAndTheLoadGoesOn) {
    const std::vector<Target> targets = {
        {"serverConfig.json", paths::kServerConfigJson,
         [](const GlobalConfigs& configs, const CapturedLog& log, const std::string& path, const std::string& why) {
             EXPECT_EQ(log.count("[error] Error: "), 1u);
             EXPECT_EQ(log.count(path), 1u);
             EXPECT_EQ(log.count(why), 1u);
             EXPECT_EQ(configs.getServerDomain(), "");
             EXPECT_EQ(configs.getServerPort(), 0);
         }},
        {"token.json", paths::kTokenJson,
         [](const GlobalConfigs& configs, const CapturedLog& log, const std::string& path, const std::string& why) {
             EXPECT_TRUE(log.has("[error] Couldn't get token str from path: [" + path + "]"));
             EXPECT_EQ(log.count("[error] token.json unusable: " + why), 1u);
             EXPECT_FALSE(configs.isLoginSuccess());
             EXPECT_EQ(configs.getAccessToken(), "");
         }},
        {"app.json", paths::kAppJson,
         [](const GlobalConfigs& configs, const CapturedLog& log, const std::string& path, const std::string& why) {
             EXPECT_TRUE(log.has("[info] Couldn't get str from path: [app.json]"));
             EXPECT_EQ(log.count("[error] Couldn't read [" + path + "]: "), 1u);
             EXPECT_EQ(log.count(why), 1u);
             EXPECT_EQ(*configs.getJsonConfigRef(), json::object());
         }},
    };
    const std::vector<std::pair<const char*, Shape>> shapes = {
        {"folder", Shape::Folder}, {"pipe", Shape::Pipe}, {"too deep", Shape::TooDeep}, {"too large", Shape::TooLarge}};

    for (const Target& target : targets) {
        for (const auto& [shapeName, shape] : shapes) {
            SCOPED_TRACE(std::string(target.name) + " as " + shapeName);
            const std::string path = root.at(target.fixedPath);
            const std::string why = place(root, target.fixedPath, shape);

            CapturedLog general(LOGGER);
            GlobalConfigs configs(commands);
            bool loaded = false;
            EXPECT_TRUE(finishesWithin([&] { loaded = configs.initGlobalConfigs(); }, path, 10s)) << "the load waited on " << path;
            EXPECT_TRUE(loaded);
            target.check(configs, general, path, why);
            // The rest of the load happened all the same.
            EXPECT_EQ(configs.getGetConfigApiPath(), "/zephapp/get-config");
            EXPECT_TRUE(general.has("[info] Valid AppProtection flag from token existence: []"));
            EXPECT_TRUE(queued().empty());
            fs::remove_all(path);
        }
    }
}

// The read of token.json a sign-in makes before it rewrites the file: what it keeps, and the one
// line it writes about a file it cannot use, which names the file and never its content.
TEST_F(HostileFilesTest, TheSignInStartsFromTheStoredObjectOrFromNothing) {
    const std::string path = root.at(paths::kTokenJson);
    const std::string unreadable = "[error] Failed to open file for reading: " + path + " (not a regular file)";
    const std::string invalid = "[error] Error reading JSON to file: " + path + ": ";
    struct Case {
        const char* name;
        std::function<void()> make;
        json expected;
        std::string line;  // empty: none
    };
    const std::vector<Case> cases = {
        {"missing", [] {}, json::object(), ""},
        {"an object", [&] { root.writeFile(paths::kTokenJson, R"({"at":"a","org":"acme"})"); },
         json{{"at", "a"}, {"org", "acme"}}, ""},
        {"an array", [&] { root.writeFile(paths::kTokenJson, "[1]"); }, json::object(), ""},
        {"a folder", [&] { place(root, paths::kTokenJson, Shape::Folder); }, json::object(), unreadable},
        {"a pipe", [&] { place(root, paths::kTokenJson, Shape::Pipe); }, json::object(), unreadable},
        {"too deep", [&] { place(root, paths::kTokenJson, Shape::TooDeep); }, json::object(),
         invalid + "nested deeper than 64 levels"},
        {"an invalid byte", [&] { root.writeFile(paths::kTokenJson, "{\"at\":\"OLDSECRET123\xff\"}"); }, json::object(),
         invalid + "not valid JSON (parsing stopped at byte 20)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(path);
        fs::create_directories(fs::path(path).parent_path());
        c.make();
        CapturedLog general(LOGGER);
        json stored;
        EXPECT_TRUE(finishesWithin([&] { stored = sessionTokenFile::readForUpdate(path); }, path, 10s));
        EXPECT_EQ(stored, c.expected);
        EXPECT_EQ(general.lines(), c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});
    }
}

}  // namespace
