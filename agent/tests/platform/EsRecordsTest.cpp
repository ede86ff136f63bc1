/*
 * Checks macOS system records and calls as this platform layer provides them on Linux: audit
 * tokens, Endpoint Security messages with their exec accessors, the Mach timebase, the executable
 * path and some numeric constants. The tests fill plain records and read them back through the C
 * functions. The timebase is shared by the whole process, so the test that changes it sets it back
 * to 1/1 at its end.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include <unistd.h>

#include "platform/es/EndpointSecurity.h"

namespace {

TEST(EsAuditToken, AccessorsReadWhatTheTokenWasMadeOf) {
    // The five values all differ, so an accessor that reads the wrong field is noticed.
    const audit_token_t token =
        platform::es::makeAuditToken({.pid = 4242, .ruid = 501, .euid = 0, .rgid = 20, .egid = 80});
    EXPECT_EQ(audit_token_to_pid(token), 4242);
    EXPECT_EQ(audit_token_to_ruid(token), 501u);
    EXPECT_EQ(audit_token_to_euid(token), 0u);
    EXPECT_EQ(audit_token_to_rgid(token), 20u);
    EXPECT_EQ(audit_token_to_egid(token), 80u);
}

TEST(EsMessage, StartsWithEveryRecordAbsent) {
    // A const object without an initialiser compiles only because the type gives its members their
    // starting values.
    const es_message_t message;
    EXPECT_EQ(message.process, nullptr);
    EXPECT_EQ(message.thread, nullptr);
    EXPECT_EQ(message.event.exec.target, nullptr);
    EXPECT_EQ(message.event.exec.script, nullptr);
    EXPECT_EQ(message.event.rename.destination.new_path.dir, nullptr);
    EXPECT_EQ(message.event.create.destination.new_path.filename.data, nullptr);
    EXPECT_EQ(es_exec_arg_count(&message.event.exec), 0u);
}

TEST(EsExecAccessors, ReadTheListsAndRefuseIndicesPastTheEnd) {
    // A token is a length and a pointer. The record below only points at these arrays, so they
    // must live as long as it is read.
    const es_string_token_t args[] = {{5, "/bin/"}, {2, "-l"}};
    const es_string_token_t envs[] = {{6, "HOME=/"}};
    es_fd_t fds[2]{};
    fds[0].fd = 0;
    fds[0].fdtype = 1;
    fds[1].fd = 3;
    fds[1].fdtype = 6;
    fds[1].pipe.pipe_id = 77;
    es_event_exec_t exec{};
    exec.args = args;
    exec.arg_count = 2;
    exec.envs = envs;
    exec.env_count = 1;
    exec.fds = fds;
    exec.fd_count = 2;

    EXPECT_EQ(es_exec_arg_count(&exec), 2u);
    EXPECT_EQ(std::string(es_exec_arg(&exec, 1).data, es_exec_arg(&exec, 1).length), "-l");
    // Index 2 is one past the two arguments. The string accessors answer with a token that has
    // null data and length 0, the descriptor accessor with a null pointer.
    EXPECT_EQ(es_exec_arg(&exec, 2).data, nullptr);
    EXPECT_EQ(es_exec_env_count(&exec), 1u);
    EXPECT_EQ(es_exec_env(&exec, 1).length, 0u);
    EXPECT_EQ(es_exec_fd_count(&exec), 2u);
    EXPECT_EQ(es_exec_fd(&exec, 1)->pipe.pipe_id, 77u);
    EXPECT_EQ(es_exec_fd(&exec, 2), nullptr);
}

TEST(MachTime, TimebaseIsSettableAndRefusesAZeroDenominator) {
    mach_timebase_info_data_t info{};
    ASSERT_EQ(mach_timebase_info(&info), KERN_SUCCESS);
    EXPECT_EQ(info.numer, 1u);
    EXPECT_EQ(info.denom, 1u);

    // A tick lasts 125/3 ns, so 1,000 ns are 1,000 * 3 / 125 = 24 ticks.
    ASSERT_TRUE(platform::es::setMachTimebase({125, 3}));
    // A refused timebase must leave the earlier one in force, as the values read next show.
    EXPECT_FALSE(platform::es::setMachTimebase({1, 0}));
    ASSERT_EQ(mach_timebase_info(&info), KERN_SUCCESS);
    EXPECT_EQ(info.numer, 125u);
    EXPECT_EQ(info.denom, 3u);
    EXPECT_EQ(platform::es::nanosecondsToMachTicks(1'000), 24u);
    EXPECT_EQ(mach_timebase_info(nullptr), KERN_INVALID_ARGUMENT);
    platform::es::setMachTimebase({1, 1});
}

TEST(ExecutablePath, ReportsTheNeededSizeWhenTheBufferIsTooSmall) {
    char expected[PATH_MAX];
    // readlink writes no terminating zero, so one byte is kept free and the end is set by hand.
    const ssize_t length = ::readlink("/proc/self/exe", expected, sizeof(expected) - 1);
    ASSERT_GT(length, 0);
    expected[length] = '\0';

    char small[4];
    std::uint32_t size = sizeof(small);
    EXPECT_EQ(_NSGetExecutablePath(small, &size), -1);
    // The size is both input and output: a failed call stores the bytes needed, including the
    // terminating zero.
    EXPECT_EQ(size, static_cast<std::uint32_t>(length) + 1);

    // The string has exactly the reported size, so the terminating zero lands in its last
    // character and c_str ends there.
    std::string exact(size, 'x');
    EXPECT_EQ(_NSGetExecutablePath(exact.data(), &size), 0);
    EXPECT_STREQ(exact.c_str(), expected);
}

TEST(MacosNumbers, DifferFromTheLinuxOnesWhereTheSystemsDisagree) {
    // On common Linux architectures SIGSTOP is 19 and SIGUSR1 is 10, so the host's own constants
    // would be wrong here; SIGKILL is 9 on both.
    EXPECT_EQ(macos::kSigStop, 17);
    EXPECT_EQ(macos::kSigUsr1, 30);
    EXPECT_EQ(macos::kSigKill, 9);
    EXPECT_EQ(macos::kFRead | macos::kFWrite, 3);
}

}  // namespace
