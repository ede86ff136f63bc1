// The metadata tools off the scanning path: a stay-open tool answers file after file as the files'
// owner with nothing of the daemon's (no descriptor above 2, a clean environment, the daemon's
// process group); a file it does not answer in time gets no properties and the next file is read by
// a fresh tool; at most two tools run, and none outlives the pool.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ClassificationFixtures.h"
#include "LogLines.h"
#include "TempRoot.h"
#include "dlp/MetadataToolPool.h"
#include "log.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qorv::MetadataToolPool;

constexpr unsigned kUser = 4242;
constexpr unsigned kOtherUser = 4243;

// A tool of the stay-open protocol: answers with the file's name as its author, and never answers
// for a file whose name holds "stall".
constexpr const char* kStandInTool = R"(#!/bin/sh
while IFS= read -r line; do
  case "$line" in
    -execute*) case "$file" in *stall*) exec sleep 600;; esac
               printf '[{\n  "SourceFile": "%s",\n  "Author": "%s"\n}]\n{ready%s}\n' "$file" "${file##*/}" "${line#-execute}";;
    -j) ;;
    *) file=$line;;
  esac
done
)";

class MetadataToolPoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root (the tool runs as the files' owner)";
        fs::create_directories(root.at("/Users/a"));
        // The tool runs as the files' owner, who must reach them and the stand-in.
        for (fs::path folder = root.at("/Users/a"); folder.string().size() >= root.path().size();
             folder = folder.parent_path()) {
            ::chmod(folder.c_str(), 0755);
        }
        standIn = root.writeFile("/Users/a/tool.sh", kStandInTool);
        ::chmod(standIn.c_str(), 0755);
    }

    std::string userFile(const std::string& name, const std::string& bytes, unsigned owner = kUser) {
        const std::string path = root.writeFile("/Users/a/" + name, bytes);
        EXPECT_EQ(::chown(path.c_str(), owner, owner), 0);
        return path;
    }

    MetadataToolPool::Sink recording() {
        return [this](const MetadataToolPool::Request& file, const qorv::ZephDocumentFileInfo& properties) {
            std::lock_guard lock(mutex);
            authors[file.path] = properties.authorsArr;
        };
    }
    std::map<std::string, std::string> answered() {
        std::lock_guard lock(mutex);
        return authors;
    }
    MetadataToolPool::Settings standInSettings(std::chrono::milliseconds perFile = 30s) {
        MetadataToolPool::Settings settings;
        settings.tool = {standIn};
        settings.perFile = perFile;
        return settings;
    }

    zeph::testing::TempRoot root;
    std::string standIn;
    std::mutex mutex;
    std::map<std::string, std::string> authors;
};

// What the process holds open above its standard three, but its own program file (the tool's
// interpreter keeps its script open).
std::vector<std::string> descriptorsBeyondTheStandardOnes(pid_t pid, const std::string& program) {
    std::vector<std::string> held;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        if (std::stoi(entry.path().filename().string()) <= 2) continue;
        std::error_code error;
        const fs::path target = fs::read_symlink(entry.path(), error);
        if (target != fs::canonical(program, error)) held.push_back(target.string());
    }
    return held;
}

std::string environmentOf(pid_t pid) {
    std::ifstream environ("/proc/" + std::to_string(pid) + "/environ");
    return std::string((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
}

TEST_F(MetadataToolPoolTest, TheRealToolAnswersFileAfterFileAsTheOwnerWithNothingOfTheDaemons) {
    if (::system("command -v exiftool >/dev/null 2>&1") != 0) GTEST_SKIP() << "exiftool is not installed";
    // A descriptor of the daemon's that is not close-on-exec, as its log files were.
    const int inherited = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(inherited, 3);
    ::setenv("ZEPH_TEST_SECRET", "not for the tool", 1);
    const std::string first = userFile("first (1).docx", dlp_test::cardDocx());
    const std::string second = userFile("second.docx", dlp_test::cardDocx());
    MetadataToolPool pool(recording());
    ASSERT_TRUE(pool.request({first, "digest"}));
    ASSERT_TRUE(pool.waitIdle(60s));
    const std::vector<pid_t> tools = pool.toolProcesses();
    ASSERT_EQ(tools.size(), 1u);
    ASSERT_TRUE(pool.request({second, "digest"}));
    ASSERT_TRUE(pool.waitIdle(60s));
    EXPECT_EQ(pool.toolProcesses(), tools) << "one tool reads file after file";
    EXPECT_EQ(answered().size(), 2u);

    const pid_t tool = tools.front();
    struct stat facts {};
    ASSERT_EQ(::stat(("/proc/" + std::to_string(tool)).c_str(), &facts), 0);
    EXPECT_EQ(facts.st_uid, kUser);
    EXPECT_EQ(descriptorsBeyondTheStandardOnes(tool, "/usr/bin/exiftool"), std::vector<std::string>{});
    EXPECT_EQ(environmentOf(tool).find("ZEPH_TEST_SECRET"), std::string::npos);
    EXPECT_EQ(::getpgid(tool), ::getpgrp());
    ::close(inherited);
    ::unsetenv("ZEPH_TEST_SECRET");
}

TEST_F(MetadataToolPoolTest, AFileNotAnsweredInTimeGetsNoPropertiesAndAFreshToolReadsTheNext) {
    zeph::testing::LogLines dlpLog(LOGGER_DLP);
    const std::string stall = userFile("stall.docx", "x");
    const std::string next = userFile("next.docx", "x");
    MetadataToolPool pool(recording(), standInSettings(300ms));
    ASSERT_TRUE(pool.request({stall, "digest"}));
    ASSERT_TRUE(pool.waitIdle(60s));
    ASSERT_TRUE(pool.toolProcesses().empty()) << "the stalled tool was killed";
    ASSERT_TRUE(pool.request({next, "digest"}));
    ASSERT_TRUE(pool.waitIdle(60s));
    EXPECT_EQ(answered(), (std::map<std::string, std::string>{{next, "next.docx"}}));
    EXPECT_TRUE(dlpLog.has("[warning] Document properties of " + stall +
                           " not read: the metadata tool ran past 300 ms and was killed; it is started afresh"));
}

TEST_F(MetadataToolPoolTest, AtMostTwoToolsRunOneForEachOwnerAndNoneOutlivesThePool) {
    const std::string mine = userFile("mine.docx", "x");
    const std::string theirs = userFile("theirs.docx", "x", kOtherUser);
    const std::string rootsOwn = root.writeFile("/Users/a/root.docx", "x");
    std::vector<pid_t> tools;
    {
        MetadataToolPool pool(recording(), standInSettings());
        for (const auto& path : {mine, theirs, rootsOwn}) ASSERT_TRUE(pool.request({path, "digest"}));
        ASSERT_TRUE(pool.waitIdle(60s));
        tools = pool.toolProcesses();
        EXPECT_EQ(tools.size(), 2u);
        const std::string third = userFile("third.docx", "x", 4244);
        ASSERT_TRUE(pool.request({third, "digest"}));
        ASSERT_TRUE(pool.waitIdle(60s));
        EXPECT_EQ(pool.toolProcesses().size(), 2u);
        EXPECT_EQ(answered().size(), 3u) << "root's file is never given to the tool";
    }
    for (pid_t tool : tools) EXPECT_NE(::kill(tool, 0), 0) << tool;
}

TEST_F(MetadataToolPoolTest, NamesTheArgumentStreamCannotCarryAreNotGivenToTheTool) {
    zeph::testing::LogLines dlpLog(LOGGER_DLP);
    const std::string broken = userFile("two\nlines.docx", "x");
    MetadataToolPool pool(recording(), standInSettings());
    ASSERT_TRUE(pool.request({broken, "digest"}));
    ASSERT_TRUE(pool.waitIdle(60s));
    EXPECT_TRUE(answered().empty());
    EXPECT_TRUE(pool.toolProcesses().empty());
    EXPECT_TRUE(dlpLog.has("[warning] Document properties of " + broken + " not read: its name holds a line break"));
}

}  // namespace
