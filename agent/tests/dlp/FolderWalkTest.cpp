// The pre-scan's walk over trees a user shaped to hurt it.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "DeepFolders.h"
#include "FileText.h"
#include "dlp/FolderWalk.h"

namespace {

namespace fs = std::filesystem;
using qorv::FolderWalkCounts;

const std::string kLongName(250, 'n');

// The tree is made once for all tests: removing a deep chain takes a while.
class FolderWalkTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        base = zeph::testing::makeTempDir("zeph-walk");
        root = base + "/Users";
        fs::create_directories(root + "/alice/sub");
        fs::create_directories(base + "/outside/folder");
        write(base + "/outside/secret.txt", 0600);
        write(base + "/outside/folder/c.txt");
        write(root + "/alice/a.txt");
        write(root + "/alice/sub/b.txt");
        write(root + "/bob.txt");
        fs::create_symlink(base + "/outside/secret.txt", root + "/alice/link-to-secret.txt");
        fs::create_directory_symlink(base + "/outside/folder", root + "/alice/link-to-folder");
        fs::create_symlink("self", root + "/alice/self");
        fs::create_symlink("loop2", root + "/alice/loop1");
        fs::create_symlink("loop1", root + "/alice/loop2");
        ::mkfifo((root + "/alice/fifo").c_str(), 0644);
        socketFd = dlp_test::bindSocketFile(root + "/alice/sock");
        // Far deeper than any walk enters (and than the descriptors left below), with a file at the
        // bottom. The scanner's walk test takes the chain to 10,000 levels.
        fs::create_directory(root + "/alice/deep");
        EXPECT_TRUE(dlp_test::makeFolderChain(root + "/alice/deep", 1'000, "bottom"));
        // Names long enough that the path outgrows its limit well before the depth limit.
        fs::create_directory(root + "/alice/long");
        EXPECT_TRUE(dlp_test::makeFolderChain(root + "/alice/long", 20, "far", kLongName));
    }
    static void TearDownTestSuite() {
        ::close(socketFd);
        dlp_test::removeFolderChain(root + "/alice/deep");
        dlp_test::removeFolderChain(root + "/alice/long", kLongName);
        fs::remove_all(base);
    }

    static void write(const std::string& path, mode_t mode = 0644) {
        std::ofstream(path) << "text";
        ::chmod(path.c_str(), mode);
    }

    static std::vector<std::string> expectedFiles() {
        return {root + "/alice/a.txt", root + "/alice/sub/b.txt", root + "/bob.txt"};
    }

    static FolderWalkCounts walk(std::vector<std::string>& files, std::vector<std::string>& skipped) {
        qorv::FolderWalkCalls calls;
        calls.regularFile = [&](const std::string& path) { files.push_back(path); };
        calls.skipped = [&](const std::string& path, qorv::WalkSkip) { skipped.push_back(path); };
        const FolderWalkCounts counts = qorv::walkFolder(root + "/", calls);
        std::sort(files.begin(), files.end());
        return counts;
    }

    static inline std::string base;
    static inline std::string root;
    static inline int socketFd = -1;
};

TEST_F(FolderWalkTest, OnlyRegularFilesAreReportedAndNoLinkIsFollowed) {
    std::vector<std::string> files;
    std::vector<std::string> skipped;
    const FolderWalkCounts counts = walk(files, skipped);
    EXPECT_EQ(files, expectedFiles());
    EXPECT_EQ(counts.regularFiles, 3u);
    EXPECT_EQ(counts.skippedForDepth, 1u);
    EXPECT_EQ(counts.skippedForPathLength, 1u);
    EXPECT_EQ(counts.skippedForDescriptors, 0u);
    EXPECT_FALSE(counts.stopped);
    ASSERT_EQ(skipped.size(), 2u);
    std::sort(skipped.begin(), skipped.end());
    EXPECT_EQ(skipped[0].rfind(root + "/alice/deep/d/d/", 0), 0u) << skipped[0];
    EXPECT_EQ(skipped[1].rfind(root + "/alice/long/" + kLongName, 0), 0u) << skipped[1];
    EXPECT_LE(skipped[1].size(), qorv::FolderWalkLimits{}.maxPathBytes + kLongName.size() + 1);
}

// Under a small descriptor limit the deep chain runs out of descriptors, not the walk: every file
// beside it is still reported. Run in a child so the limit binds nothing else.
TEST_F(FolderWalkTest, RunningOutOfDescriptorsSkipsAFolderAndTheWalkGoesOn) {
    int results[2];
    ASSERT_EQ(::pipe(results), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(results[0]);
        // Every descriptor number below the limit taken, then 24 given back.
        const rlimit few{256, 256};
        ::setrlimit(RLIMIT_NOFILE, &few);
        std::vector<int> fillers;
        for (int filler; (filler = ::open("/dev/null", O_RDONLY)) >= 0;) fillers.push_back(filler);
        for (std::size_t i = 0; i < 24 && !fillers.empty(); ++i) {
            ::close(fillers.back());
            fillers.pop_back();
        }
        std::vector<std::string> files;
        std::vector<std::string> skipped;
        const FolderWalkCounts counts = walk(files, skipped);
        const bool sameFiles = files == expectedFiles();
        const std::uint64_t report[] = {sameFiles, counts.skippedForDescriptors, counts.skippedForDepth};
        const bool written = ::write(results[1], report, sizeof report) == static_cast<ssize_t>(sizeof report);
        ::_exit(written ? 0 : 1);
    }
    ::close(results[1]);
    std::uint64_t report[3] = {};
    const ssize_t got = ::read(results[0], report, sizeof report);
    ::close(results[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof report));
    EXPECT_EQ(report[0], 1u) << "the files beside the chain were all reported";
    EXPECT_GE(report[1], 1u) << "the chain was cut where descriptors ran out";
    EXPECT_EQ(report[2], 0u);
}

TEST_F(FolderWalkTest, AStopEndsTheWalkAtTheNextEntry) {
    qorv::FolderWalkCalls calls;
    std::size_t reported = 0;
    calls.keepGoing = [&] { return reported == 0; };
    calls.regularFile = [&](const std::string&) { ++reported; };
    const FolderWalkCounts counts = qorv::walkFolder(root, calls);
    EXPECT_EQ(reported, 1u);
    EXPECT_TRUE(counts.stopped);
}

TEST(FolderWalk, ARootThatIsALinkOrMissingIsSkippedAsUnreadable) {
    const std::string base = zeph::testing::makeTempDir("zeph-walk-root");
    fs::create_directory(base + "/real");
    std::ofstream(base + "/real/x.txt") << "x";
    fs::create_directory_symlink(base + "/real", base + "/link");
    for (const std::string& root : {base + "/link", base + "/missing"}) {
        SCOPED_TRACE(root);
        std::size_t reported = 0;
        qorv::FolderWalkCalls calls;
        calls.regularFile = [&](const std::string&) { ++reported; };
        const FolderWalkCounts counts = qorv::walkFolder(root, calls);
        EXPECT_EQ(reported, 0u);
        EXPECT_EQ(counts.skippedUnreadable, 1u);
    }
    fs::remove_all(base);
}

}  // namespace
