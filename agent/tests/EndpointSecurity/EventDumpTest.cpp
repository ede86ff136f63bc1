/*
 * Checks the text written for an event message, from single formatters up to whole dumps compared
 * line by line. A dump goes to two places: the header lines to the general logger, the indented
 * details of the process and the event to the system log, so the tests capture both. DumpRecords
 * builds the input and processBody spells out the text expected for its process, so the two have
 * to be changed together. Time zone, timebase and indentation are process-wide, and the tests that
 * change them restore them or set them to a plain value before they end.
 */
#include "EndpointSecurity/EventDump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "EndpointSecurity/CodeSigningFlagNames.h"
#include "EndpointSecurity/EventDumpText.h"
#include "EndpointSecurity/MachTimeConversion.h"
#include "EndpointSecurity/SystemLogLines.h"
#include "LogLines.h"
#include "log.h"
#include "platform/oslog/OsLog.h"

namespace {

using zeph::platform::oslog::OsLogCapture;
using zeph::testing::LogLines;

// The token points at the caller's text and does not copy it, so the text has to outlive the
// token; the tests pass string literals. The length leaves out the terminator.
es_string_token_t token(const char* text) { return {std::char_traits<char>::length(text), text}; }

// A detail line as the system log shows it.
std::string at(unsigned indent, const std::string& text) { return std::string(indent, ' ') + '"' + text + '"'; }

// Keeps only the entries of the "NSLog" category, in the order they were written, so that anything
// else logged meanwhile does not disturb the comparisons.
std::vector<std::string> nslogLines(const OsLogCapture& capture) {
    std::vector<std::string> lines;
    for (const auto& line : capture.lines()) {
        if (line.category == "NSLog") lines.push_back(line.message);
    }
    return lines;
}

// Dates of the dump follow the local time zone; the expected texts are those of UTC.
class UtcDumpTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        // Keeps "not set" apart from "set to an empty text", because the two are restored in
        // different ways.
        hadTz_ = tz != nullptr;
        // Copied into a string, since the pointer from getenv may no longer be valid once setenv
        // has changed the variable.
        if (hadTz_) previousTz_ = tz;
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    void TearDown() override {
        if (hadTz_) {
            ::setenv("TZ", previousTz_.c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    bool hadTz_ = false;
    std::string previousTz_;
};

using EventDumpText = UtcDumpTest;

// Seconds are cut off, not rounded: 946684799 is one second before the year 2000 and still reads
// 11:59 PM. The first and third cases pin midnight and noon, which both show as hour 12.
TEST_F(EventDumpText, FormatsDatesAsShortDateAndShortTime) {
    const struct {
        std::int64_t seconds;
        const char* text;
    } cases[] = {
        {0, "1/1/70, 12:00 AM"},
        {1797436320, "12/16/26, 3:52 PM"},
        {1700049600, "11/15/23, 12:00 PM"},
        {946684799, "12/31/99, 11:59 PM"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatted_date_str(c.seconds), c.text) << c.seconds;
}

// 108 is the last type with a name. Every number from 109 on falls back to a text that includes
// the number, printed unsigned, so 4000000000 does not turn negative.
TEST(EventDumpNames, EventTypes) {
    const struct {
        std::uint32_t type;
        const char* name;
    } cases[] = {
        {0, "AUTH_EXEC"},
        {1, "AUTH_OPEN"},
        {60, "AUTH_CLONE"},
        {91, "AUTH_IOKIT_OPEN"},
        {108, "NOTIFY_SETREGID"},
        {109, "Unknown/Unsupported event type: 109"},
        {4000000000u, "Unknown/Unsupported event type: 4000000000"},
    };
    for (const auto& c : cases) EXPECT_EQ(event_type_str(static_cast<es_event_type_t>(c.type)), c.name) << c.type;

    const es_event_type_t types[] = {ES_EVENT_TYPE_AUTH_OPEN, ES_EVENT_TYPE_NOTIFY_EXIT, ES_EVENT_TYPE_LAST};
    // Names are joined by a comma and a space, with none after the last, and an unknown type in
    // the list gets the same fallback text as on its own.
    EXPECT_EQ(events_str(3, types), "AUTH_OPEN, NOTIFY_EXIT, Unknown/Unsupported event type: 109");
    EXPECT_EQ(events_str(0, types), "");
}

// A name appears only if all bits of its mask are set, and a mask may span several bits. Going
// from 0x33f02 to 0x33f00 clears just the bit 0x2, yet it removes two names: CS_ADHOC, which is
// that bit, and CS_ALLOWED_MACHO, which needs it. A bit without a name, such as 0x80000000, adds
// nothing to the text.
TEST(CodeSigningFlags, NamesEveryWholeMaskSet) {
    const struct {
        std::uint32_t flags;
        const char* names;
    } cases[] = {
        {0, ""},
        {0x5, "CS_VALID,CS_GET_TASK_ALLOW"},
        {0x2, "CS_ADHOC"},  // one bit of CS_ALLOWED_MACHO is not all of it
        {0x33f02,
         "CS_ADHOC,CS_HARD,CS_KILL,CS_CHECK_EXPIRATION,CS_RESTRICT,CS_ENFORCEMENT,CS_REQUIRE_LV,CS_RUNTIME,"
         "CS_LINKER_SIGNED,CS_ALLOWED_MACHO"},
        {0x33f00, "CS_HARD,CS_KILL,CS_CHECK_EXPIRATION,CS_RESTRICT,CS_ENFORCEMENT,CS_REQUIRE_LV,CS_RUNTIME,CS_LINKER_SIGNED"},
        {0x24000001, "CS_VALID,CS_PLATFORM_BINARY,CS_SIGNED"},
        {0x40000000, "CS_DEV_CODE"},
        {0x80000000, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(codesigning_flags_str(c.flags), c.names) << std::hex << c.flags;
}

// The known numbers have a hole at 8, so a simple upper limit is not enough to tell known from
// unknown types.
TEST(EventDumpNames, DescriptorTypes) {
    const struct {
        std::uint32_t type;
        const char* name;
    } cases[] = {
        {0, "PROX_FDTYPE_ATALK"},   {1, "PROX_FDTYPE_VNODE"},
        {6, "PROX_FDTYPE_PIPE"},    {7, "PROX_FDTYPE_FSEVENTS"},
        {8, "Unknown/Unsupported fdtype: 8"},
        {9, "PROX_FDTYPE_NETPOLICY"}, {10, "Unknown/Unsupported fdtype: 10"},
    };
    for (const auto& c : cases) EXPECT_EQ(fdtype_str(c.type), c.name) << c.type;
}

TEST(EventDumpNames, StringTokens) {
    EXPECT_EQ(esstring_to_nsstring({0, nullptr}), "");
    EXPECT_EQ(esstring_to_nsstring({0, "abc"}), "");
    // A length without data must give an empty text instead of reading through the null pointer.
    EXPECT_EQ(esstring_to_nsstring({4, nullptr}), "");
    EXPECT_EQ(esstring_to_nsstring({3, "abcdef"}), "abc");  // not zero-terminated at its length
}

TEST(MachTime, ConvertsThroughTheTimebase) {
    // 125/3 is the timebase of a 24 MHz counter: one tick lasts 125/3 nanoseconds, so 3 ticks make
    // 125.
    ASSERT_TRUE(platform::es::setMachTimebase({125, 3}));
    // The conversion keeps the timebase after its first use, so a newly set one takes effect only
    // once the kept value is dropped.
    forgetCachedMachTimebase();
    EXPECT_EQ(MachTimeToNanoseconds(3), 125u);
    EXPECT_EQ(MachTimeToNanoseconds(0), 0u);
    EXPECT_EQ(MachTimeToSeconds(24'000'000), 1);
    // The division rounds down: 47,999,999 ticks are just under two seconds and count as 1, while
    // 24,000,000 ticks are exactly one second.
    EXPECT_EQ(MachTimeToSeconds(47'999'999), 1);
    // A day of uptime in 24 MHz ticks times the numerator does not fit 64 bits on the way.
    EXPECT_EQ(MachTimeToNanoseconds(std::uint64_t{3} << 60), std::uint64_t{125} << 60);

    // With 1/1 a tick is a nanosecond. The dump tests depend on such a ratio when they expect
    // 2500000000 to be shown as 2 seconds, so this is also a good state to leave behind.
    ASSERT_TRUE(platform::es::setMachTimebase({1, 1}));
    forgetCachedMachTimebase();
    EXPECT_EQ(MachTimeToSeconds(1'999'999'999), 1);
    EXPECT_EQ(MachTimeToSeconds(86'400'000'000'000), 86'400);
}

// ---- the dump of whole messages ------------------------------------------------------------

struct DumpRecords {
    es_file_t executable{};
    es_file_t cwd{};
    es_process_t process{};
    es_thread_t thread{77};
    std::vector<es_string_token_t> args{token("/bin/zsh"), token("-c")};
    // Three shapes of environment entry: an ordinary one, one with a secret in it, and one without
    // an equals sign, where no name can be told from a value.
    std::vector<es_string_token_t> envs{token("HOME=/Users/alice"), token("API_TOKEN=s3cr3t"), token("NOEQUALS")};
    std::vector<es_fd_t> fds;
    // Holds pointers to the members above and into their vectors. A copied or moved DumpRecords
    // would still point at the old object, so the tests build one in place and change it there.
    es_message_t message;

    DumpRecords() {
        executable.path = token("/bin/zsh");
        executable.stat.st_dev = 16777220;
        executable.stat.st_ino = 12345;
        // Octal here but decimal in the dump, where 0100755 reads 33261.
        executable.stat.st_mode = 0100755;
        executable.stat.st_nlink = 1;
        // Access, modification and change time all differ, so a dump that mixes them up is
        // noticed. The birth time stays zero and shows as 1/1/70.
        executable.stat.st_atimespec.tv_sec = 1797436320;
        executable.stat.st_mtimespec.tv_sec = 1700000000;
        executable.stat.st_ctimespec.tv_sec = 1700049600;
        executable.stat.st_size = 1361200;
        executable.stat.st_blocks = 2664;
        executable.stat.st_blksize = 4096;
        executable.stat.st_flags = 0x80000;
        cwd.path = token("/Users/alice");
        // Set for the working directory only, so that both "Yes" and "No" occur in the dump.
        cwd.path_truncated = true;

        // The order is pid, real user, effective user, real group, effective group. Real and
        // effective values differ here, so swapping them would change the expected lines.
        process.audit_token = platform::es::makeAuditToken({4242, 501, 0, 20, 0});
        process.responsible_audit_token = platform::es::makeAuditToken({100, 501, 501, 20, 20});
        process.parent_audit_token = platform::es::makeAuditToken({1, 0, 0, 0, 0});
        process.ppid = 1;
        process.original_ppid = 1;
        process.group_id = 4242;
        process.session_id = 300;
        process.is_platform_binary = true;
        process.signing_id = token("com.example.zsh");
        process.start_time.tv_sec = 1700000000;
        process.codesigning_flags = 0x2;
        // 17 is 0x11, so the bytes run 00, 11, 22 up to ff at index 15. From index 16 the cast
        // keeps the low byte: 272 becomes 0x10, and the last one, 323, becomes 0x43.
        for (std::size_t i = 0; i < kEsCdhashLength; ++i) process.cdhash[i] = static_cast<std::uint8_t>(i * 17);
        process.executable = &executable;

        // One descriptor for each case of the dump: a vnode with no extra line, a pipe that adds
        // its pipe id, and a type without a name.
        es_fd_t vnode{};
        vnode.fd = 0;
        vnode.fdtype = 1;
        es_fd_t pipe{};
        pipe.fd = 3;
        pipe.fdtype = 6;
        pipe.pipe.pipe_id = 900;
        es_fd_t unknown{};
        unknown.fd = 5;
        unknown.fdtype = 8;
        fds = {vnode, pipe, unknown};

        message.version = 4;
        message.time.tv_sec = 1797436320;
        message.mach_time = 1'000'000'000;
        message.deadline = 3'500'000'000;
        message.seq_num = 41;
        message.global_seq_num = 900;
        message.thread = &thread;
        message.action_type = ES_ACTION_TYPE_AUTH;
        message.event_type = ES_EVENT_TYPE_AUTH_EXEC;
        message.process = &process;
        es_event_exec_t& exec = message.event.exec;
        // The target is the same record as the initiator, so the process block has to appear twice
        // with the same lines.
        exec.target = &process;
        exec.cwd = &cwd;
        exec.last_fd = 5;
        // These pointers stay valid only while the vectors are not resized. fds is filled above
        // for that reason, before its address is taken.
        exec.args = args.data();
        exec.arg_count = static_cast<std::uint32_t>(args.size());
        exec.envs = envs.data();
        exec.env_count = static_cast<std::uint32_t>(envs.size());
        exec.fds = fds.data();
        exec.fd_count = static_cast<std::uint32_t>(fds.size());
    }
};

// The lines of DumpRecords' process below its label line (at 0).
std::vector<std::string> processBody() {
    // Indentation grows by two for each level: fields of the process stand at 2, and the parts of
    // a token or of the executable at 4.
    const std::vector<std::string> token4242 = {at(2, "proc.audit_token:"), at(4, "pid: 4242"), at(4, "ruid: 501"),
                                                at(4, "euid: 0"),           at(4, "rgid: 20"),  at(4, "egid: 0")};
    std::vector<std::string> body = token4242;
    for (const char* line : {"proc.ppid: 1", "proc.original_ppid: 1"}) body.push_back(at(2, line));
    for (const auto& line : {at(2, "proc.responsible_audit_token:"), at(4, "pid: 100"), at(4, "ruid: 501"),
                             at(4, "euid: 501"), at(4, "rgid: 20"), at(4, "egid: 20"), at(2, "proc.parent_audit_token:"),
                             at(4, "pid: 1"), at(4, "ruid: 0"), at(4, "euid: 0"), at(4, "rgid: 0"), at(4, "egid: 0")}) {
        body.push_back(line);
    }
    // The empty team id still gets its line, with a space after the colon, so a comparison that
    // trims the text would not match.
    for (const char* line : {"proc.group_id: 4242", "proc.session_id: 300", "proc.is_platform_binary: Yes",
                             "proc.is_es_client: No", "proc.signing_id: com.example.zsh", "proc.team_id: ",
                             "proc.start_time: 11/14/23, 10:13 PM", "proc.codesigning_flags: 2 (CS_ADHOC)",
                             "proc.cdhash: 00112233445566778899aabbccddeeff10213243"}) {
        body.push_back(at(2, line));
    }
    body.push_back(at(2, "proc.executable:"));
    for (const char* line :
         {"path: /bin/zsh", "path_truncated: No", "stat.st_dev: 16777220", "stat.st_ino: 12345", "stat.st_mode: 33261",
          "stat.st_nlink: 1", "stat.st_uid: 0", "stat.st_gid: 0", "stat.st_atimespec: 12/16/26, 3:52 PM",
          "stat.st_mtimespec: 11/14/23, 10:13 PM", "stat.st_ctimespec: 11/15/23, 12:00 PM",
          "stat.st_birthtimespec: 1/1/70, 12:00 AM", "stat.st_size: 1361200", "stat.st_blocks: 2664",
          "stat.st_blksize: 4096", "stat.st_flags: 524288", "stat.st_gen: 0"}) {
        body.push_back(at(4, line));
    }
    return body;
}

class EventDump : public UtcDumpTest {
protected:
    // Catches the header, while systemLog below catches the details. Both run for the whole test,
    // so a test that dumps several messages opens its own captures for each.
    LogLines general{LOGGER, zeph::testing::kMessageOnly};
    OsLogCapture systemLog;
};

// Compares a complete dump line by line and in order, so any added, missing or moved line fails
// here. In the header, the deadline interval is 3500000000 minus 1000000000, which makes
// 2500000000 and is shown as 2 whole seconds.
TEST_F(EventDump, GoldenExecOfVersionFour) {
    DumpRecords records;
    log_event_message(&records.message);

    EXPECT_EQ(general.lines(), (std::vector<std::string>{
                                   "--- EVENT MESSAGE ----",
                                   "event_type: AUTH_EXEC (0)",
                                   "version: 4",
                                   "time: 12/16/26, 3:52 PM",
                                   "mach_time: 1000000000",
                                   "deadline: 3500000000",
                                   "deadline interval: 2500000000 (2 seconds)",
                                   "seq_num: 41",
                                   "global_seq_num: 900",
                                   "thread_id: 77",
                                   "action_type: Auth",
                               }));

    std::vector<std::string> expected = {at(0, "process:")};
    const std::vector<std::string> body = processBody();
    expected.insert(expected.end(), body.begin(), body.end());
    expected.push_back(at(0, "event.exec.target:"));
    expected.insert(expected.end(), body.begin(), body.end());
    // Arguments are printed as they are, but environment values are not: the name stays and the
    // value is masked. The entry without an equals sign is masked whole, since nothing in it is
    // known to be a name.
    for (const auto& line : {at(0, "event.exec.arg_count: 2"), at(2, "arg[0]: /bin/zsh"), at(2, "arg[1]: -c"),
                             at(0, "event.exec.env_count: 3"), at(2, "env[0]: HOME=<masked>"),
                             at(2, "env[1]: API_TOKEN=<masked>"), at(2, "env[2]: <masked>"),
                             at(0, "event.exec.fd_count: 3"), at(2, "fd[0].fd: 0"),
                             at(2, "fd[0].fdtype: PROX_FDTYPE_VNODE"), at(2, "fd[1].fd: 3"),
                             at(2, "fd[1].fdtype: PROX_FDTYPE_PIPE"), at(2, "fd[1].fd: 900"),
                             at(2, "fd[2].fd: 5"), at(2, "fd[2].fdtype: Unknown/Unsupported fdtype: 8"),
                             at(0, "event.exec.cwd:"), at(2, "path: /Users/alice"), at(2, "path_truncated: Yes")}) {
        expected.push_back(line);
    }
    // The working directory was given a path but no file details, so its block shows zeros and the
    // epoch date instead of leaving these lines out.
    for (const char* line : {"stat.st_dev: 0", "stat.st_ino: 0", "stat.st_mode: 0", "stat.st_nlink: 0", "stat.st_uid: 0",
                             "stat.st_gid: 0", "stat.st_atimespec: 1/1/70, 12:00 AM",
                             "stat.st_mtimespec: 1/1/70, 12:00 AM", "stat.st_ctimespec: 1/1/70, 12:00 AM",
                             "stat.st_birthtimespec: 1/1/70, 12:00 AM", "stat.st_size: 0", "stat.st_blocks: 0",
                             "stat.st_blksize: 0", "stat.st_flags: 0", "stat.st_gen: 0"}) {
        expected.push_back(at(2, line));
    }
    expected.push_back(at(0, "event.exec.last_fd: 5"));

    const std::vector<std::string> written = nslogLines(systemLog);
    EXPECT_EQ(written, expected);
    // Each nested block has to take back the indentation it added, otherwise the next message
    // would start shifted to the right.
    EXPECT_EQ(g_log_indent, 0u);
    // Looks for the values themselves as well, so the masking stays covered even if the expected
    // text above is edited.
    for (const auto& line : written) {
        EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
        EXPECT_EQ(line.find("HOME=/"), std::string::npos) << line;
    }
}

TEST_F(EventDump, ScriptAndTerminalBlocksAppearOnlyWhenPresent) {
    DumpRecords records;
    es_file_t script{};
    script.path = token("/tmp/run.sh");
    es_file_t tty{};
    tty.path = token("/dev/ttys001");
    records.message.event.exec.script = &script;
    // The message points at this process both as initiator and as exec target, so setting the
    // terminal once makes its block appear twice.
    records.process.tty = &tty;
    log_event_message(&records.message);

    const std::vector<std::string> written = nslogLines(systemLog);
    const auto count = [&](const std::string& line) { return std::count(written.begin(), written.end(), line); };
    EXPECT_EQ(count(at(0, "event.exec.script:")), 1);
    EXPECT_EQ(count(at(2, "path: /tmp/run.sh")), 1);
    EXPECT_EQ(count(at(2, "proc.tty:")), 2);  // the initiator's and the target's
    EXPECT_EQ(count(at(4, "path: /dev/ttys001")), 2);
}

// Fields that came with a later message version are printed only if the message claims that
// version: seq_num from 2, start time and working directory from 3, global_seq_num, thread,
// responsible token and last_fd from 4. The rows of version 1 to 3 carry a thread as well, to show
// that it is ignored there.
TEST_F(EventDump, VersionDecidesWhichLinesAppear) {
    const struct {
        std::uint32_t version;
        bool thread;
        std::vector<std::string> sequenceLines;
    } rows[] = {
        {1, true, {}},
        {2, true, {"seq_num: 41"}},
        {3, true, {"seq_num: 41"}},
        {4, false, {"seq_num: 41", "global_seq_num: 900"}},
        {4, true, {"seq_num: 41", "global_seq_num: 900", "thread_id: 77"}},
    };
    for (const auto& row : rows) {
        LogLines header{LOGGER, zeph::testing::kMessageOnly};
        OsLogCapture details;
        DumpRecords records;
        records.message.version = row.version;
        // Even in version 4 the thread may be absent; then its line is left out.
        if (!row.thread) records.message.thread = nullptr;
        log_event_message(&records.message);

        std::vector<std::string> lines = header.lines();
        // Seven lines come before the sequence lines and the action type comes after them, which
        // makes 8. Version 4 with a thread adds three, so 11.
        ASSERT_EQ(lines.size(), 8u + row.sequenceLines.size()) << row.version;
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 7, lines.end() - 1), row.sequenceLines) << row.version;
        EXPECT_EQ(lines.back(), "action_type: Auth");

        const std::vector<std::string> written = nslogLines(details);
        const auto has = [&](const std::string& line) {
            return std::find(written.begin(), written.end(), line) != written.end();
        };
        EXPECT_EQ(has(at(2, "proc.responsible_audit_token:")), row.version >= 4) << row.version;
        EXPECT_EQ(has(at(2, "proc.start_time: 11/14/23, 10:13 PM")), row.version >= 3) << row.version;
        EXPECT_EQ(has(at(0, "event.exec.cwd:")), row.version >= 3) << row.version;
        EXPECT_EQ(has(at(0, "event.exec.last_fd: 5")), row.version >= 4) << row.version;
    }
}

// A null process and a null file are each reduced to one "(null)" line, with no fields below. Mach
// time and deadline are both left at zero, so the interval is 0.
TEST_F(EventDump, OpenOfAnAbsentProcess) {
    es_message_t message;
    message.version = 4;
    message.action_type = ES_ACTION_TYPE_NOTIFY;
    message.event_type = ES_EVENT_TYPE_AUTH_OPEN;
    message.event.open.fflag = macos::kFRead | macos::kFWrite;
    log_event_message(&message);

    EXPECT_TRUE(general.has("deadline interval: 0 (0 seconds)"));
    EXPECT_TRUE(general.has("action_type: Notify"));
    EXPECT_EQ(nslogLines(systemLog),
              (std::vector<std::string>{at(0, "process: (null)"), at(0, "event.open.fflag: 3 (FREAD, FWRITE)"),
                                        at(0, "event.open.file: (null)")}));
}

// The number shows the complete mask and the names only the known bits: write is 2 and 0x200 is
// 512, so the line says 514 but names FWRITE alone.
TEST_F(EventDump, OpenFlagNames) {
    const struct {
        std::int32_t fflag;
        const char* line;
    } rows[] = {
        {0, "event.open.fflag: 0 ()"},
        {macos::kFRead, "event.open.fflag: 1 (FREAD)"},
        {macos::kFWrite | 0x200, "event.open.fflag: 514 (FWRITE)"},
    };
    for (const auto& row : rows) {
        OsLogCapture details;
        es_event_open_t open{};
        open.fflag = row.fflag;
        log_event_open(open);
        const std::vector<std::string> written = nslogLines(details);
        ASSERT_FALSE(written.empty());
        // Only the first line matters here; the one for the file follows it.
        EXPECT_EQ(written.front(), at(0, row.line));
    }
}

TEST_F(EventDump, OtherTypesGetTheHeaderAndTheProcessOnly) {
    DumpRecords records;
    records.message.event_type = ES_EVENT_TYPE_AUTH_UNLINK;
    log_event_message(&records.message);
    const std::vector<std::string> written = nslogLines(systemLog);
    // One label line plus the fields of the process: an unlink adds no details of its own to the
    // system log.
    EXPECT_EQ(written.size(), 1 + processBody().size());
    EXPECT_TRUE(general.has("event_type: AUTH_UNLINK (8)"));
}

TEST(SystemLogLines, ThreeForms) {
    OsLogCapture capture;
    g_log_indent = 4;
    // The %d has to come out unchanged, which shows that the text is never used as a format
    // string. Paths and arguments from a message may well contain such signs.
    logDetailLine("detail %d text");
    // The indentation is global, so it is set back before the other two forms are written and
    // before later tests run.
    g_log_indent = 0;
    logErrorLine("es_subscriptions: ES_RETURN_ERROR");
    logImportantLine("Muted Paths");
    EXPECT_EQ(nslogLines(capture), (std::vector<std::string>{"    \"detail %d text\"",
                                                              "ERROR: \"es_subscriptions: ES_RETURN_ERROR\"",
                                                              "*** \"Muted Paths\" ***"}));
}

}  // namespace
