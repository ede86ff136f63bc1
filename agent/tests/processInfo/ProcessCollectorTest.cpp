/*
 * Checks how a process table in the layout of /proc is turned into process events, from the small
 * text rules up to whole passes. Passes run either over the live /proc, where the test looks for
 * itself, pid 1 and a child it starts, or over a directory of handwritten files that can hold
 * broken entries. collectFrom runs one pass, byPid indexes its events and details opens their
 * payload. One test also sends an event through the spool and reads it back, to show what storage
 * changes.
 */
#include "processInfo/ProcessCollector.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "ChildProcess.h"
#include "FileText.h"
#include "edr/EventLogging.h"
#include "edr/GrpcClient.h"

namespace {

namespace fs = std::filesystem;
using processinfo::extFromName;
using processinfo::fileNameFromPath;
using processinfo::readCmdLine;
using processinfo::stateToChar;

// The reference points into `event`, so the event must outlive it. An event with another kind of
// payload makes std::get throw, which fails the test.
const Edr::Process::Details& details(const Edr::Event& event) { return std::get<Edr::Process::Details>(event.payload); }

// Copies the events. If a pid occurred twice, emplace would keep the first and drop the other, so
// a size check on the map counts distinct pids.
std::map<std::uint32_t, Edr::Event> byPid(const std::vector<Edr::Event>& events) {
    std::map<std::uint32_t, Edr::Event> map;
    for (const Edr::Event& event : events) map.emplace(details(event).pid, event);
    return map;
}

// Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value. A
// failed pass is recorded and the caller goes on with whatever events it got.
std::vector<Edr::Event> collectFrom(const std::string& procRoot = "/proc") {
    ProcessCollector collector(procRoot);
    std::vector<Edr::Event> events;
    std::string error;
    EXPECT_TRUE(collector.collect(events, error)) << error;
    return events;
}

TEST(ProcessCollectorRules, CommandLines) {
    using namespace std::string_literals;
    struct Row {
        std::string raw;
        bool truncated;
        std::string joined;
    };
    // The s suffix keeps the embedded NULs, at which a plain C string would end. NULs become
    // spaces and the final one is dropped. In a truncated read the unterminated tail is discarded,
    // so "one\0two-cut" gives "one" and "only-cut" gives nothing, while an untruncated text
    // without a NUL is kept whole. An empty argument still takes its place, hence the two spaces
    // in "a  b".
    for (const Row& row : {Row{"ls\0-l\0a b\0"s, false, "ls -l a b"}, Row{""s, false, ""},
                           Row{"one\0two-cut"s, true, "one"}, Row{"only-cut"s, true, ""},
                           Row{"rewritten by itself"s, false, "rewritten by itself"},
                           Row{"a\0\0b\0"s, false, "a  b"}}) {
        EXPECT_EQ(readCmdLine(row.raw, row.truncated), row.joined) << row.raw;
    }
}

TEST(ProcessCollectorRules, StatesNamesAndExtensions) {
    for (const auto& [state, letter] : std::map<char, std::string>{
             {'R', "R"}, {'S', "S"}, {'D', "S"}, {'I', "S"}, {'T', "T"}, {'t', "T"}, {'Z', "Z"}, {'X', "?"}, {'W', "?"}}) {
        EXPECT_EQ(stateToChar(state), letter) << state;
    }
    EXPECT_EQ(fileNameFromPath("/usr/bin/python3.11"), "python3.11");
    EXPECT_EQ(fileNameFromPath("bash"), "bash");
    EXPECT_EQ(extFromName("archive.tar.gz"), "gz");
    // A leading dot starts a hidden file's name and not an extension.
    EXPECT_EQ(extFromName(".profile"), "");
    EXPECT_EQ(extFromName("bash"), "");
    EXPECT_EQ(extFromName("trailing."), "");
}

TEST(ProcessCollector, ThisProcessAndPidOne) {
    const auto events = byPid(collectFrom());
    ASSERT_TRUE(events.contains(static_cast<std::uint32_t>(::getpid())));
    const Edr::Event& self = events.at(static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(self.category, 1);
    EXPECT_GT(self.header.time_unix_ms, 0);
    const auto& me = details(self);
    EXPECT_EQ(me.eventType, 1);
    EXPECT_EQ(me.parentPid, static_cast<std::uint32_t>(::getppid()));
    EXPECT_EQ(me.appInfo.filePath, fs::read_symlink("/proc/self/exe").string());
    // Ties the test to the name of its own executable; renaming the build target breaks this and
    // the command line check below.
    EXPECT_EQ(me.appInfo.fileName, "process_collector_test");
    EXPECT_EQ(me.appInfo.fileExt, "");
    EXPECT_NE(me.cmdLine.find("process_collector_test"), std::string::npos);
    // Holds only when the test itself runs as root.
    EXPECT_EQ(me.userName, "root");
    // The bound is a moment in 2017 in milliseconds since the epoch. A value left in seconds, or
    // one counted from boot, would fall far below it.
    EXPECT_GT(me.createdTime, 1'500'000'000'000);

    ASSERT_TRUE(events.contains(1u));
    const auto& init = details(events.at(1));
    // Parent pid 0 has no entry in the process table, so the parent's fields must stay empty.
    EXPECT_EQ(init.parentPid, 0u);
    EXPECT_TRUE(init.parentCmdLine.empty());
    EXPECT_TRUE(init.parentAppInfo.fileName.empty());
}

// A child whose command name holds a newline and ")" and whose arguments hold invalid UTF-8 and
// 4 KiB: collected intact, and read back from the spool intact but for U+FFFD.
TEST(ProcessCollector, HostileChildSurvivesTheSpool) {
    const fs::path dir = zeph::testing::makeTempDir("zeph-proc");
    const fs::path program = dir / "we\n)rd.x";
    // The kernel takes the command name from the executable's file name, so a shell copied under
    // this name puts a newline and an early ")" inside the parentheses of its stat line.
    fs::copy_file("/bin/dash", program);
    fs::permissions(program, fs::perms::owner_all);
    const std::string big(4096, 'A');
    // With -c, the shell takes the arguments after the script as $0 and $1. The script does not
    // use them, so they merely sit in the command line, and the loop keeps the process alive.
    zeph::testing::ChildProcess child(
        {.args = {program.string(), "-c", "while :; do sleep 1; done", "\xff\xfe-bad", big}});
    // Until exec has happened the child still shows the test's own name and arguments. getline
    // stops at the newline inside the command name, so "we" is all it returns once the new program
    // runs.
    ASSERT_TRUE(zeph::testing::ChildProcess::waitFor(
        [&] {
            std::ifstream comm("/proc/" + std::to_string(child.pid()) + "/comm");
            std::string name;
            return std::getline(comm, name) && name == "we";
        },
        std::chrono::seconds(10)));

    std::vector<Edr::Event> events;
    for (const Edr::Event& event : collectFrom()) {
        if (details(event).pid == static_cast<std::uint32_t>(child.pid())) events.push_back(event);
    }
    ASSERT_EQ(events.size(), 1u);
    const std::string args = program.string() + " -c while :; do sleep 1; done \xff\xfe-bad " + big;
    EXPECT_EQ(details(events[0]).cmdLine, args);
    EXPECT_EQ(details(events[0]).appInfo.fileName, "we\n)rd.x");
    EXPECT_EQ(details(events[0]).appInfo.fileExt, "x");
    EXPECT_EQ(details(events[0]).parentPid, static_cast<std::uint32_t>(::getpid()));
    EXPECT_NE(details(events[0]).parentAppInfo.filePath.find("process_collector_test"), std::string::npos);

    GrpcClient client;
    EventLogging spool(client);
    std::string err;
    ASSERT_TRUE(spool.init((dir / "spool.db").string(), err)) << err;
    ASSERT_TRUE(spool.eventLogs(events));
    const std::vector<Edr::Event> back = spool.getRecordsForEvents(10, err);
    ASSERT_EQ(back.size(), 1u) << err;
    std::string cleaned = args;
    // Each invalid byte is replaced by a U+FFFD of its own, three bytes in UTF-8, so these two
    // bytes become six and the rest is unchanged.
    cleaned.replace(cleaned.find("\xff\xfe"), 2, "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(details(back[0]).cmdLine, cleaned);
    EXPECT_EQ(details(back[0]).appInfo.fileName, "we\n)rd.x");
    fs::remove_all(dir);
}

void write(const fs::path& place, const std::string& text) {
    fs::create_directories(place.parent_path());
    // The temporary stream is closed at the end of the statement, so the text can be read as soon
    // as the function returns.
    std::ofstream(place, std::ios::trunc | std::ios::binary) << text;
}

// Builds a stat line in the kernel's field order. The loop fills fields 5 to 21 with zeros, which
// puts 4200 in field 22, the start time in clock ticks since boot.
std::string statLine(int pid, const std::string& comm, char state, int ppid) {
    std::string line = std::to_string(pid) + " (" + comm + ") " + state + " " + std::to_string(ppid);
    for (int field = 5; field <= 21; ++field) line += " 0";
    return line + " 4200 0 0\n";
}

// A fixture table: a parent with everything, a child whose cmdline, exe and status cannot be
// read, an orphan whose parent is gone, a process that vanished after listing, garbage.
TEST(ProcessCollector, FixtureTableWithUnreadableFields) {
    const fs::path root = zeph::testing::makeTempDir("zeph-procroot");
    write(root / "stat", "cpu  1 2 3 4\nbtime 1700000000\n");
    write(root / "10/stat", statLine(10, "daemon", 'S', 0));
    // The length is given because the text holds NULs: 12 characters and a NUL, then 6 and a NUL,
    // make 20.
    write(root / "10/cmdline", std::string("/sbin/daemon\0--flag\0", 20));
    write(root / "10/status", "Name:\tdaemon\nUid:\t1000\t0\t0\t0\nVmSize:\t  2048 kB\nVmRSS:\t  512 kB\n");
    fs::create_symlink("/sbin/daemon", root / "10/exe");
    // The name itself contains ") (", so the fields after it can only be found from the last ")"
    // on the line.
    write(root / "11/stat", statLine(11, "odd ) (name", 'R', 10));
    write(root / "12/stat", statLine(12, "orphan", 'Z', 999));
    // Any user can give a process megabytes of arguments: an event keeps the whole arguments
    // within its first 64 KiB.
    std::string huge = "/bin/sh";
    // Each round adds a NUL and 1000 letters, so the whole comes to about 2 MB, far beyond what an
    // event may keep.
    for (int i = 0; i < 2000; ++i) huge += '\0' + std::string(1000, static_cast<char>('a' + i % 26));
    write(root / "15/stat", statLine(15, "sh", 'S', 10));
    write(root / "15/cmdline", huge + '\0');
    fs::create_directories(root / "13");
    write(root / "14/stat", "14 (no close paren S 1\n");
    write(root / "self/stat", statLine(1, "not a pid", 'S', 0));

    ProcessCollector collector(root.string());
    std::int64_t boot = 0;
    ASSERT_TRUE(collector.readBootTimeMs(boot));
    EXPECT_EQ(boot, 1'700'000'000'000);

    const auto events = byPid(collectFrom(root.string()));
    // Pids 10, 11, 12 and 15. Entry 13 has no stat file, 14 has no closing parenthesis and "self"
    // is not a number, so none of these yields an event, and none stops the pass.
    ASSERT_EQ(events.size(), 4u);
    const std::string& hugeLine = details(events.at(15)).cmdLine;
    EXPECT_LE(hugeLine.size(), 64u * 1024);
    EXPECT_GT(hugeLine.size(), 63u * 1024);
    EXPECT_EQ(hugeLine.substr(0, 9), "/bin/sh a");
    // The program name takes 7 characters and each further argument 1001 with its space. 65 of
    // them fit, giving 7 + 65 * 1001 = 65072, within the 65536 limit; a 66th would reach 66073. A
    // cut inside an argument would leave another remainder.
    EXPECT_EQ(hugeLine.size() % 1001, 7u) << "whole arguments only";
    const auto& parent = details(events.at(10));
    EXPECT_EQ(parent.cmdLine, "/sbin/daemon --flag");
    EXPECT_EQ(parent.appInfo.filePath, "/sbin/daemon");
    EXPECT_EQ(parent.userName, "root");  // the effective uid, not the real one
    EXPECT_EQ(parent.parentPid, 0u);

    const auto& odd = details(events.at(11));
    EXPECT_EQ(odd.cmdLine, "odd ) (name");  // no cmdline, no exe: the command name
    EXPECT_EQ(odd.appInfo.fileName, "odd ) (name");
    EXPECT_EQ(odd.appInfo.filePath, "");
    EXPECT_EQ(odd.userName, "");
    EXPECT_EQ(odd.parentPid, 10u);
    EXPECT_TRUE(odd.parentCmdLine.empty()) << "the parent's own event carries it";
    EXPECT_EQ(odd.parentUserName, "root");
    EXPECT_EQ(odd.parentAppInfo.fileName, "daemon");

    const auto& orphan = details(events.at(12));
    // The parent's pid is kept as the stat line gives it even though no such process was listed;
    // only the fields that need the parent's entry stay empty.
    EXPECT_EQ(orphan.parentPid, 999u);
    EXPECT_TRUE(orphan.parentCmdLine.empty());
    EXPECT_TRUE(orphan.parentAppInfo.filePath.empty());
    fs::remove_all(root);
}

TEST(ProcessCollector, NoProcessTableFailsThePass) {
    ProcessCollector collector("/nonexistent-proc-root");
    // Starts with two entries to show that a failed pass leaves the caller's vector at its size.
    std::vector<Edr::Event> events(2);
    std::string error;
    EXPECT_FALSE(collector.collect(events, error));
    EXPECT_EQ(error, "process table enumeration failed");
    EXPECT_EQ(events.size(), 2u);
}

}  // namespace
