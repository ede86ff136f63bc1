#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TempRoot.h"
#include "platform/apps/FakeLibProc.h"
#include "platform/apps/LinuxLibProc.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string pathOf(platform::LibProc& proc, int pid, std::uint32_t size = 4096) {
    std::vector<char> buffer(size, '\0');
    const int length = proc.proc_pidpath(pid, buffer.data(), size);
    return length > 0 ? std::string(buffer.data(), static_cast<std::size_t>(length)) : std::string();
}

TEST(LinuxLibProcTest, ListsProcessesAndTheirExecutables) {
    platform::LinuxLibProc proc;
    const int count = proc.proc_listallpids(nullptr, 0);
    ASSERT_GT(count, 0);
    std::vector<pid_t> ids(static_cast<std::size_t>(count) + 64, 0);
    const int filled = proc.proc_listallpids(ids.data(), static_cast<int>(ids.size() * sizeof(pid_t)));
    ASSERT_GT(filled, 0);
    EXPECT_NE(std::find(ids.begin(), ids.begin() + filled, ::getpid()), ids.begin() + filled);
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
    ASSERT_TRUE(zeph::testing::ChildProcess::waitFor([&] { return pathOf(proc, child.pid()) == copy; }, 5s));
    fs::remove(copy);
    EXPECT_EQ(pathOf(proc, child.pid()), copy);
}

TEST(FakeLibProcTest, AnswersFromItsTableAndFailsOnRequest) {
    platform::FakeLibProc proc;
    proc.addProcess(7, std::string("/bin/seven"));
    proc.addProcess(8, std::nullopt);
    EXPECT_EQ(proc.proc_listallpids(nullptr, 0), 2);
    std::array<pid_t, 4> ids{};
    EXPECT_EQ(proc.proc_listallpids(ids.data(), static_cast<int>(sizeof(ids))), 2);
    EXPECT_EQ(ids[0], 7);
    EXPECT_EQ(ids[1], 8);
    EXPECT_EQ(pathOf(proc, 7), "/bin/seven");
    EXPECT_EQ(pathOf(proc, 8), "");

    proc.failFetch(EPERM);
    EXPECT_EQ(proc.proc_listallpids(nullptr, 0), 2);
    errno = 0;
    EXPECT_LE(proc.proc_listallpids(ids.data(), static_cast<int>(sizeof(ids))), 0);
    EXPECT_EQ(errno, EPERM);
}

}  // namespace
