// The system log collector on temporary files: the first pass, appended lines and their offsets,
// the line and byte limits, rotation, CR LF, a line still being written, hostile bytes and state
// lines, the whole-file state replacement and a pass whose state is never committed.
#include "sysLogInfo/SysLogCollector.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "TempRoot.h"

namespace {

namespace fs = std::filesystem;

struct LogRig {
    // Declared first because the paths below are built from it, and members are initialised in the
    // order of their declaration.
    zeph::testing::TempRoot root;
    std::string a = root.path() + "/a.log";
    std::string b = root.path() + "/b.log";
    std::string state = root.path() + "/state.tsv";

    SysLogCollector::Options options() const {
        SysLogCollector::Options options;
        options.sources = {{a, "syslog", 0}, {b, "syslog", 0}};
        options.statePath = state;
        return options;
    }
    void append(const std::string& path, const std::string& text) const {
        // The stream is a temporary, so the bytes are flushed and the file closed at the end of
        // the statement, before the next pass reads it. Binary mode keeps the byte counts exact,
        // and the expected offsets depend on them.
        std::ofstream(path, std::ios::binary | std::ios::app) << text;
    }
    // One fresh collector's pass, committed when asked.
    std::vector<Edr::Event> pass(bool commit = true, SysLogCollector::Options* custom = nullptr) const {
        // With a new collector each time, progress can reach the next pass only through the state
        // file, as after a restart.
        SysLogCollector collector(custom ? *custom : options());
        std::vector<Edr::Event> events;
        std::string error;
        // Not an ASSERT, because those leave the function with a plain return and this one returns
        // a value.
        EXPECT_TRUE(collector.collect(events, error)) << error;
        if (commit) collector.commitState();
        return events;
    }
    std::string stateText() const {
        std::ifstream in(state, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

const Edr::LogCollector::Details& details(const Edr::Event& event) {
    return std::get<Edr::LogCollector::Details>(event.payload);
}

TEST(SysLogCollector, FirstPassRecordsSizesThenAppendedLinesComeWithTheirOffsets) {
    LogRig rig;
    rig.append(rig.a, "old one\nold two\n");
    // With no state file yet, the lines already present are skipped and only sizes are kept: two
    // lines of 8 bytes give 16, and the missing b.log gives 0.
    EXPECT_TRUE(rig.pass().empty());
    EXPECT_EQ(rig.stateText(), rig.a + "\t16\n" + rig.b + "\t0\n");

    rig.append(rig.a, "first\r\n\nthird\n");
    const auto events = rig.pass();
    ASSERT_EQ(events.size(), 3u);
    const std::vector<std::string> messages = {"first", "", "third"};
    const std::vector<std::uint64_t> offsets = {16, 23, 24};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(events[i].category, 7);
        EXPECT_EQ(details(events[i]).source, 1);
        EXPECT_EQ(details(events[i]).location, rig.a);
        EXPECT_EQ(details(events[i]).message, messages[i]);
        EXPECT_EQ(details(events[i]).extra["offset"].get<std::uint64_t>(), offsets[i]);
        EXPECT_EQ(details(events[i]).extra["format"], "syslog");
    }
    EXPECT_EQ(rig.stateText(), rig.a + "\t30\n" + rig.b + "\t0\n");

    // Created after the state file: read from its beginning.
    rig.append(rig.b, "born\n");
    const auto born = rig.pass();
    ASSERT_EQ(born.size(), 1u);
    EXPECT_EQ(details(born[0]).message, "born");
}

TEST(SysLogCollector, LineLimitRotationAndAnUnfinishedLine) {
    LogRig rig;
    // Commits a state file with offset 0 for the missing a.log. Without it the burst would meet a
    // first pass and be skipped.
    rig.pass();
    std::string burst;
    for (int i = 0; i < 12000; ++i) burst += "line " + std::to_string(i) + "\n";
    rig.append(rig.a, burst);
    // One pass returns at most 5000 lines and its commit records where it stopped, so 12000 lines
    // come as 5000, 5000 and 2000.
    EXPECT_EQ(rig.pass().size(), 5000u);
    EXPECT_EQ(rig.pass().size(), 5000u);
    const auto last = rig.pass();
    ASSERT_EQ(last.size(), 2000u);
    EXPECT_EQ(details(last.back()).message, "line 11999");

    // Truncated and rewritten shorter: read again from the start.
    std::ofstream(rig.a, std::ios::binary | std::ios::trunc) << "fresh\npartial";
    // The saved offset, the size of the whole burst, lies far past the new 13 bytes. "partial" has
    // no line feed yet but is returned and its 7 bytes are counted, so the text added later comes
    // as an event of its own.
    const auto rotated = rig.pass();
    ASSERT_EQ(rotated.size(), 2u);
    EXPECT_EQ(details(rotated[0]).message, "fresh");
    EXPECT_EQ(details(rotated[1]).message, "partial");
    EXPECT_EQ(rig.stateText(), rig.a + "\t13\n" + rig.b + "\t0\n");
    rig.append(rig.a, " rest\n");
    const auto rest = rig.pass();
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(details(rest[0]).message, " rest");
}

TEST(SysLogCollector, HostileBytesAndAHugeLineAreBounded) {
    LogRig rig;
    rig.pass();
    // The length 16 takes in the literal's terminating zero as well, so with its line feed this
    // line fills 17 bytes and the huge one starts at offset 17.
    const std::string binary("nul\0and\xff\xfe bytes", 16);
    rig.append(rig.a, binary + "\n");
    rig.append(rig.a, std::string(20u << 20, 'x') + "\nafter\n");
    const auto events = rig.pass();
    ASSERT_EQ(events.size(), 2u) << "the 20 MB line is cut and the 8 MiB budget stops the pass in it";
    EXPECT_EQ(details(events[0]).message, binary);
    EXPECT_EQ(details(events[1]).message.size(), 64u * 1024);
    // Each pass reads at most its budget and a longest line of the line that has no end yet.
    constexpr std::uint64_t kPass = (8u << 20) + 64 * 1024;
    EXPECT_EQ(rig.stateText(), rig.a + "\t" + std::to_string(kPass) + "\n" + rig.b + "\t0\n");
    // The saved offset lies inside the long line, so this pass returns a further piece of it as a
    // separate event.
    const auto middle = rig.pass();
    ASSERT_EQ(middle.size(), 1u);
    EXPECT_EQ(details(middle[0]).extra["offset"].get<std::uint64_t>(), kPass);
    const auto after = rig.pass();
    // Two passes reach byte 16908288. The last 4063249 bytes of the long line fit in this budget,
    // which leaves room for the line after it.
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(details(after[0]).extra["offset"].get<std::uint64_t>(), 2 * kPass);
    EXPECT_EQ(details(after[1]).message, "after");
    EXPECT_EQ(details(after[1]).extra["offset"].get<std::uint64_t>(), 17u + (20u << 20) + 1);

    // Many lines: the byte budget leaves the rest for the next pass.
    SysLogCollector::Options small = rig.options();
    small.maxBytesPerPass = 10;
    rig.append(rig.a, "12345\n12345\n12345\n");
    // The second line starts at byte 6, below the budget of 10, and is returned whole although it
    // ends at 12; the third has to wait.
    EXPECT_EQ(rig.pass(true, &small).size(), 2u);
    EXPECT_EQ(rig.pass(true, &small).size(), 1u);
}

TEST(SysLogCollector, CorruptStateLinesAreIgnored) {
    // The "too large" row is above 18446744073709551615, the highest 64-bit value.
    const struct {
        const char* name;
        std::string line;
    } rows[] = {{"text", "abc"}, {"negative", "-5"}, {"too large", "99999999999999999999"}, {"blank", " 3"}, {"empty", ""}};
    for (const auto& row : rows) {
        LogRig rig;
        rig.append(rig.a, "one\ntwo\n");
        std::ofstream(rig.state) << rig.a << "\t" << row.line << "\n" << "no tab line\n";
        // If a bad line made the state count as absent, this would be a first pass and return
        // nothing.
        const auto events = rig.pass();
        EXPECT_EQ(events.size(), 2u) << row.name << ": offset 0 and a state file, so from the start";
    }
    LogRig rig;
    rig.append(rig.a, "one\ntwo\n");
    std::ofstream(rig.state) << rig.a << "\t4\n" << rig.a << "\t0\n";
    // Offset 4 lies just behind "one\n"; taking the 0 of the second state line would return both
    // log lines.
    const auto events = rig.pass();
    ASSERT_EQ(events.size(), 1u) << "the first line of a path wins";
    EXPECT_EQ(details(events[0]).message, "two");
}

TEST(SysLogCollector, StateIsReplacedWholeAndOnlyWhenCommitted) {
    LogRig rig;
    rig.pass();
    struct stat before {};
    ASSERT_EQ(::stat(rig.state.c_str(), &before), 0);
    rig.append(rig.a, "x\ny\n");
    // A pass whose events were lost: nothing recorded, so the same lines come again.
    EXPECT_EQ(rig.pass(false).size(), 2u);
    EXPECT_EQ(rig.pass(true).size(), 2u);
    struct stat after {};
    // One commit lies between the two readings. The old file still exists while its replacement is
    // written, so they cannot share an inode number.
    ASSERT_EQ(::stat(rig.state.c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino) << "a new file renamed into place, not the old one rewritten";
    EXPECT_TRUE(rig.pass().empty());
    // The commits must leave no temporary file with "state" in its name beside the real one.
    for (const auto& entry : fs::directory_iterator(rig.root.path())) {
        if (entry.path().filename().string().find("state") != std::string::npos) {
            EXPECT_EQ(entry.path(), rig.state);
        }
    }
}

TEST(SysLogCollector, DefaultSourcesLieUnderTheRoot) {
    zeph::testing::TempRoot root;
    // The call takes no argument, yet its paths must begin with the temporary folder, so the
    // TempRoot has to be constructed before it.
    const auto sources = SysLogCollector::defaultSources();
    ASSERT_EQ(sources.size(), 5u);
    EXPECT_EQ(sources[0].path, root.path() + "/var/log/install.log");
    EXPECT_EQ(sources[4].path, root.path() + "/Library/Logs/DiagnosticReports/.log");
    EXPECT_EQ(SysLogCollector::defaultStatePath(), root.path() + "/Library/Application Support/zeph/syslog_state.tsv");
}

}  // namespace
