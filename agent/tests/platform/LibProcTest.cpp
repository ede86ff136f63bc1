/*
 * Checks process lookup against the live /proc of the machine, against a fake table and against
 * hand-written text. The real cases start children from copied or system programs, then compare
 * what the lookup gives with the pid, path and start time known from another source. Start times
 * build on one another: ticks are parsed from a stat line, added to the boot time, and finally
 * returned through the LibProc interface. Waits surround the child processes because a new child
 * shows its own executable only after exec.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TempRoot.h"
#include "platform/apps/FakeLibProc.h"
#include "platform/apps/KillByName.h"
#include "platform/apps/LinuxLibProc.h"
#include "platform/apps/ProcTable.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Folds every failure into an empty string: a length of zero or less means no path. The size is
// passed on as the buffer's capacity, which lets a caller provoke the case of a path that does not
// fit.
std::string pathOf(platform::LibProc& proc, int pid, std::uint32_t size = 4096) {
    std::vector<char> buffer(size, '\0');
    const int length = proc.proc_pidpath(pid, buffer.data(), size);
    return length > 0 ? std::string(buffer.data(), static_cast<std::size_t>(length)) : std::string();
}

TEST(LinuxLibProcTest, ListsProcessesAndTheirExecutables) {
    platform::LinuxLibProc proc;
    const int count = proc.proc_listallpids(nullptr, 0);
    ASSERT_GT(count, 0);
    // Processes may start between the sizing call and the filling call, so 64 spare slots keep the
    // list from being cut short.
    std::vector<pid_t> ids(static_cast<std::size_t>(count) + 64, 0);
    const int filled = proc.proc_listallpids(ids.data(), static_cast<int>(ids.size() * sizeof(pid_t)));
    ASSERT_GT(filled, 0);
    EXPECT_NE(std::find(ids.begin(), ids.begin() + filled, ::getpid()), ids.begin() + filled);
    // The size argument is in bytes while the result counts ids: room for two pid_t values gives
    // 2.
    EXPECT_EQ(proc.proc_listallpids(ids.data(), static_cast<int>(2 * sizeof(pid_t))), 2);  // never past the buffer

    EXPECT_EQ(pathOf(proc, ::getpid()), fs::read_symlink("/proc/self/exe").string());
    EXPECT_EQ(pathOf(proc, ::getpid(), 4), "");  // does not fit
    EXPECT_EQ(pathOf(proc, -5), "");
}

TEST(LinuxLibProcTest, ADeletedExecutableKeepsItsPathWithoutTheKernelsMark) {
    zeph::testing::TempRoot root;
    const std::string copy = root.path() + "/sleeper";
    fs::copy_file(fs::canonical("/bin/sleep"), copy);
    fs::permissions(copy, fs::perms::owner_all);
    zeph::testing::ChildProcess child({.args = {copy, "30"}});
    platform::LinuxLibProc proc;
    // Until the child has executed the copy, its path may be that of another program, so removal
    // has to wait for the right path to appear.
    ASSERT_TRUE(zeph::testing::ChildProcess::waitFor([&] { return pathOf(proc, child.pid()) == copy; }, 5s));
    // From here the kernel's exe link ends in " (deleted)", which the expected path must not
    // carry.
    fs::remove(copy);
    EXPECT_EQ(pathOf(proc, child.pid()), copy);
}

// Two roots hold copies of one program under the same name: each root's copy is found, and
// signalled, by its own path alone.
TEST(ProcTableTest, ProcessesAreFoundAndSignalledByTheirExecutablesPathNotTheirName) {
    zeph::testing::TempRoot root;
    const std::vector<std::string> copies{root.path() + "/one/VarnSecure", root.path() + "/two/VarnSecure"};
    std::vector<std::unique_ptr<zeph::testing::ChildProcess>> children;
    for (const std::string& copy : copies) {
        children.push_back(zeph::testing::runCopyOf("/bin/sleep", copy, {"60"}, 5s));
        ASSERT_TRUE(children.back());
    }
    // Comparing whole vectors also proves that the other copy, which has the same file name, is
    // not in the list.
    EXPECT_EQ(platform::processesRunning(copies[0]), std::vector<pid_t>{children[0]->pid()});
    EXPECT_EQ(platform::processesRunning(copies[1]), std::vector<pid_t>{children[1]->pid()});
    EXPECT_TRUE(platform::processesRunning(root.path() + "/three/VarnSecure").empty());
    EXPECT_TRUE(platform::processesRunning("").empty());

    ASSERT_TRUE(platform::signalProcessesRunning(copies[0], SIGTERM));
    const zeph::testing::ExitStatus ended = children[0]->wait(5s);
    // The status names the signal that ended the child, which tells this end apart from the sleep
    // finishing by itself.
    EXPECT_EQ(ended.signal, SIGTERM);
    EXPECT_EQ(platform::processesRunning(copies[1]), std::vector<pid_t>{children[1]->pid()});
    EXPECT_FALSE(platform::signalProcessesRunning(root.path() + "/three/VarnSecure", SIGTERM));
}

TEST(ProcTableTest, TheStartTicksAreField22CountedFromTheEndOfTheCommand) {
    // The state S is field 3 and the numbers 1 to 18 are fields 4 to 21, which makes 424242 field
    // 22.
    const std::string tail = " S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 424242 19 20";
    const struct {
        std::string line;
        std::optional<std::uint64_t> startTicks;
    } cases[] = {
        {"77 (VarnSecure)" + tail, 424242},
        {"77 (a) b (c) d)" + tail, 424242},  // the command may hold spaces and parentheses
        {"77 (x)  S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 424242", 424242},
        {"77 (x) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18", std::nullopt},
        {"77 (x) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 42x 19", std::nullopt},
        {"77 x S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 424242 19", std::nullopt},
        {"", std::nullopt},
    };
    // Extra spaces and a line ending right after field 22 are accepted. A line that stops at field
    // 21, a value such as 42x with trailing letters, a command without parentheses and an empty
    // line all give no value, never a partial number.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(platform::parseStartTicks(c.line), c.startTicks);
    }
}

// The wall-clock start of a process: the boot time of /proc/stat plus its start ticks.
TEST(ProcTableTest, TheStartTimeIsTheBootTimePlusTheStartTicks) {
    // Ticks per second, read at run time because the cases below are scaled by it.
    const long hz = ::sysconf(_SC_CLK_TCK);
    ASSERT_GT(hz, 0);
    long long bootTime = 0;
    std::ifstream stat("/proc/stat");
    for (std::string key; stat >> key;) {
        if (key == "btime") {
            stat >> bootTime;
            break;
        }
    }
    ASSERT_GT(bootTime, 0);
    // With 100 ticks per second, 99 ticks stay within the boot second at 990000 microseconds, and
    // 100001 ticks give 1000 seconds and 10000 microseconds. The remainder must be carried into
    // tv_usec, not dropped.
    const struct {
        std::uint64_t ticks;
        long long seconds;
        long microseconds;
    } cases[] = {
        {0, bootTime, 0},
        {static_cast<std::uint64_t>(hz) - 1, bootTime, (hz - 1) * 1'000'000 / hz},
        {static_cast<std::uint64_t>(hz) * 1000 + 1, bootTime + 1000, 1'000'000 / hz},
    };
    for (const auto& c : cases) {
        const timeval started = platform::startTimeOfTicks(c.ticks);
        EXPECT_EQ(started.tv_sec, c.seconds) << c.ticks;
        EXPECT_EQ(started.tv_usec, c.microseconds) << c.ticks;
    }

    const std::optional<std::uint64_t> ownTicks = platform::processStartTicks(::getpid());
    ASSERT_TRUE(ownTicks);
    const std::optional<timeval> own = platform::processStartTime(::getpid());
    ASSERT_TRUE(own);
    // Both calls describe this same process, so the direct start time must equal the one computed
    // from its ticks, to the microsecond.
    EXPECT_EQ(own->tv_sec, platform::startTimeOfTicks(*ownTicks).tv_sec);
    EXPECT_EQ(own->tv_usec, platform::startTimeOfTicks(*ownTicks).tv_usec);
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    EXPECT_LE(own->tv_sec, std::chrono::duration_cast<std::chrono::seconds>(now).count());
    EXPECT_FALSE(platform::processStartTime(-5));
    EXPECT_FALSE(platform::processStartTicks(0));
}

TEST(ProcTableTest, AKernelTableIsReadWholeAcrossChunksAndRefusedPastItsLimit) {
    const zeph::testing::TempRoot root;
    struct Case {
        std::size_t size;
        std::size_t maxBytes;
        bool read;
    };
    // 4 MiB plus 3 bytes, or 4194307, so that a short remainder follows the large block.
    const std::size_t pastOneChunk = (4u << 20) + 3;
    // The limit is inclusive: 10 bytes within 10 are read, 10 within 9 are refused outright and
    // not returned cut. An empty table is a successful read of an empty string, distinct from no
    // value.
    const std::vector<Case> cases = {
        {0, 16, true},
        {10, 10, true},
        {10, 9, false},
        {pastOneChunk, pastOneChunk, true},
        {pastOneChunk, pastOneChunk - 1, false},
    };
    for (const Case& c : cases) {
        std::string content(c.size, '\0');
        // The pattern repeats every 23 bytes, which does not divide 4 MiB: offset 4194304 holds
        // 'b', not 'a'. A block that was repeated or misplaced would therefore show up as a
        // mismatch.
        for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 23);
        const std::string path = root.writeFile("/table", content);
        const std::optional<std::string> text = platform::readProcTable(path, c.maxBytes);
        ASSERT_EQ(text.has_value(), c.read) << c.size << " within " << c.maxBytes;
        if (text) {
            // Compared inside EXPECT_TRUE so that a failure prints the size and not megabytes of
            // text.
            EXPECT_TRUE(*text == content) << c.size;
        }
    }
    EXPECT_FALSE(platform::readProcTable(root.path() + "/missing", 16));
    // The kernel reports a size of zero for such files, so the text can be had only by reading to
    // the end, not by trusting the size.
    const std::optional<std::string> tcp = platform::readProcTable("/proc/net/tcp", 256u << 20);
    ASSERT_TRUE(tcp);
    EXPECT_TRUE(tcp->starts_with("  sl ")) << tcp->substr(0, 40);
}

TEST(LinuxLibProcTest, GivesTheStartTimeOfTheProcessTable) {
    zeph::testing::ChildProcess child({.args = {"/bin/sleep", "30"}});
    platform::LinuxLibProc proc;
    const std::optional<timeval> started = proc.proc_starttime(child.pid());
    ASSERT_TRUE(started);
    const std::optional<timeval> table = platform::processStartTime(child.pid());
    ASSERT_TRUE(table);
    EXPECT_EQ(started->tv_sec, table->tv_sec);
    EXPECT_EQ(started->tv_usec, table->tv_usec);
    // Started after this test's own process.
    const std::optional<timeval> own = proc.proc_starttime(::getpid());
    ASSERT_TRUE(own);
    // Seconds and microseconds are joined into one number so that the order holds across a change
    // of second. Equality is allowed because start times have only tick resolution.
    EXPECT_GE(started->tv_sec * 1'000'000LL + started->tv_usec, own->tv_sec * 1'000'000LL + own->tv_usec);
    EXPECT_FALSE(proc.proc_starttime(-5));
}

TEST(FakeLibProcTest, AnswersFromItsTableAndFailsOnRequest) {
    platform::FakeLibProc proc;
    proc.addProcess(7, std::string("/bin/seven"), timeval{1'700'000'000, 250'000});
    // A process without a path is still listed; only its path lookup comes back empty.
    proc.addProcess(8, std::nullopt);
    EXPECT_EQ(proc.proc_listallpids(nullptr, 0), 2);
    std::array<pid_t, 4> ids{};
    EXPECT_EQ(proc.proc_listallpids(ids.data(), static_cast<int>(sizeof(ids))), 2);
    EXPECT_EQ(ids[0], 7);
    EXPECT_EQ(ids[1], 8);
    EXPECT_EQ(pathOf(proc, 7), "/bin/seven");
    EXPECT_EQ(pathOf(proc, 8), "");
    ASSERT_TRUE(proc.proc_starttime(7));
    EXPECT_EQ(proc.proc_starttime(7)->tv_sec, 1'700'000'000);
    EXPECT_EQ(proc.proc_starttime(7)->tv_usec, 250'000);
    EXPECT_FALSE(proc.proc_starttime(9));

    // The failure touches only the call that fills a buffer. The sizing call with a null buffer
    // still answers 2, so a caller gets past sizing and meets the error in the second step.
    proc.failFetch(EPERM);
    EXPECT_EQ(proc.proc_listallpids(nullptr, 0), 2);
    // Cleared first so that EPERM below can have come only from the failing call.
    errno = 0;
    EXPECT_LE(proc.proc_listallpids(ids.data(), static_cast<int>(sizeof(ids))), 0);
    EXPECT_EQ(errno, EPERM);
}

}  // namespace
