/*
 * Runs FimScanner against real files in a temporary folder and checks the events, the baseline
 * file and the walk itself. A typical test writes files, scans once to set the baseline, changes
 * something and scans again. Every call of the scan helper builds a new scanner, so the baseline
 * file is what carries knowledge from one scan to the next. Other tests call walkAll, walkOne, the
 * baseline reader and the small parsing and formatting helpers directly. In the events, changeType
 * 1 is added, 2 modified and 3 deleted.
 */
#include "fileIntegrityMonitor/FimScanner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "FileText.h"
#include "LogLines.h"
#include "log.h"

namespace {

namespace fs = std::filesystem;
using zeph::testing::makeTempDir;
using zeph::testing::readWholeFile;

using Details = Edr::FileIntegrity::Details;

void writeFile(const fs::path& place, const std::string& content) {
    fs::create_directories(place.parent_path());
    // The temporary stream is closed at the end of the statement, so the content is in the file
    // before the caller goes on.
    std::ofstream(place, std::ios::binary | std::ios::trunc) << content;
}

class FimScannerTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = makeTempDir("fim");
        tree = fs::path(dir) / "tree";
        fs::create_directories(tree);
        // Kept beside the tree and not inside it, otherwise the scan would report its own baseline
        // as a changing file.
        baseline = (fs::path(dir) / "baseline.tsv").string();
    }
    void TearDown() override {
        // GNU rm walks by descriptor, so it also removes trees too deep for one path.
        const std::string command = "rm -rf '" + dir + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }

    // A depth of 0 means no limit.
    FimScanner::Options options(std::uint64_t depth = 0, bool follow = false) const {
        return FimScanner::Options{{tree.string()}, depth, follow, baseline};
    }

    // One engine cycle: collect, then the baseline moves forward.
    std::vector<Edr::Event> scan(FimScanner::Options opts) {
        FimScanner scanner(std::move(opts));
        std::vector<Edr::Event> events;
        // A marker value: a successful collect must leave the error text alone, which an empty
        // string could not show.
        std::string error = "untouched";
        EXPECT_TRUE(scanner.collect(events, error));
        EXPECT_EQ(error, "untouched");
        // Writes the new baseline. Without it the next scan would report the same changes again.
        scanner.commitState();
        return events;
    }
    std::vector<Edr::Event> scan() { return scan(options()); }

    // Reads the file raw, past the scanner's own parser, so that tests see the stored format
    // itself.
    std::vector<std::string> baselineLines() const {
        std::vector<std::string> lines;
        std::ifstream in(baseline);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    std::string dir;
    fs::path tree;
    std::string baseline;
};

// Throws if the event carries another kind of payload, which fails the test.
const Details& details(const Edr::Event& event) { return std::get<Details>(event.payload); }

// The map points into `events`, so the vector must outlive it and not change. If a path came
// twice, the first event would be kept.
std::map<std::string, const Edr::Event*> byPath(const std::vector<Edr::Event>& events) {
    std::map<std::string, const Edr::Event*> map;
    for (const Edr::Event& event : events) map.emplace(details(event).attributes.path, &event);
    return map;
}

TEST_F(FimScannerTest, FirstScanOnlyWritesTheBaseline) {
    writeFile(tree / "a", "1");
    writeFile(tree / "b", "22");
    writeFile(tree / "sub" / "c", "333");
    EXPECT_TRUE(scan().empty());
    const auto lines = baselineLines();
    ASSERT_EQ(lines.size(), 3u);
    // Eleven tabs make twelve fields. Tabs inside a name are escaped, so they never add to the
    // count.
    for (const std::string& line : lines) EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 11) << line;
    // Untouched files are never reported.
    EXPECT_TRUE(scan().empty());
    EXPECT_TRUE(scan().empty());
}

// Each row gets a fresh baseline, makes one change and names the fields that must be reported, in
// order. It has to run as root, as giving a file to another owner needs that privilege.
TEST_F(FimScannerTest, ChangeTable) {
    struct Row {
        std::string name;
        std::function<void(const fs::path&)> change;
        // An empty list means that no event at all may come.
        std::vector<std::string> changed;
    };
    // Puts access and modification time back. The change time cannot be set this way and moves on
    // regardless.
    auto restoreTimes = [](const fs::path& file, const struct stat& before) {
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    };
    // The first row is why content is hashed: "HELLO" has the size of "hello" and its old time is
    // restored, so just the hash tells them apart. In "change time alone" the mode is set to the
    // value it already has, which moves the change time and must stay silent.
    const std::vector<Row> rows = {
        {"same size and time, new content",
         [&](const fs::path& file) {
             struct stat before {};
             ::stat(file.c_str(), &before);
             writeFile(file, "HELLO");
             restoreTimes(file, before);
         },
         {"sha256"}},
        {"permissions", [](const fs::path& file) { fs::permissions(file, fs::perms(0600)); }, {"mode"}},
        {"owner", [](const fs::path& file) { ASSERT_EQ(::chown(file.c_str(), 1, static_cast<gid_t>(-1)), 0); }, {"uid"}},
        {"group", [](const fs::path& file) { ASSERT_EQ(::chown(file.c_str(), static_cast<uid_t>(-1), 1), 0); }, {"gid"}},
        {"change time alone", [](const fs::path& file) { fs::permissions(file, fs::perms(0644)); }, {}},
        {"grown", [](const fs::path& file) { std::ofstream(file, std::ios::app) << "more"; }, {"size", "mtime", "sha256"}},
    };
    for (const Row& row : rows) {
        // Makes the next scan a first one, so that the rewritten file is recorded rather than
        // compared with the row before.
        fs::remove(baseline);
        const fs::path file = tree / "file.txt";
        writeFile(file, "hello");
        ::chown(file.c_str(), 0, 0);
        fs::permissions(file, fs::perms(0644));
        // A fixed time in the past, so that the "grown" row surely gets a different modification
        // time and the previous value can be checked exactly.
        const timespec old[2] = {{1'600'000'000, 123'456'789}, {1'600'000'000, 123'456'789}};
        ::utimensat(AT_FDCWD, file.c_str(), old, 0);
        // A file the change leaves alone. The single event expected below shows that it is not
        // reported.
        writeFile(tree / "other", "x");
        ASSERT_TRUE(scan().empty()) << row.name;
        row.change(file);
        const auto events = scan();
        if (row.changed.empty()) {
            EXPECT_TRUE(events.empty()) << row.name;
            continue;
        }
        ASSERT_EQ(events.size(), 1u) << row.name;
        const Edr::Event& event = events[0];
        EXPECT_EQ(event.category, 8);
        EXPECT_GT(event.header.time_unix_ms, 0);
        const Details& d = details(event);
        EXPECT_EQ(d.changeType, 2) << row.name;
        EXPECT_EQ(d.mode, 1);
        EXPECT_EQ(d.changedFields, row.changed) << row.name;
        ASSERT_TRUE(d.previous.has_value());
        EXPECT_EQ(d.previous->permissions, "0644");
        // 1'600'000'000 seconds and 123'456'789 nanoseconds become 1'600'000'000'123 milliseconds,
        // with the rest cut off.
        EXPECT_EQ(d.previous->mtime_unix_ms, 1'600'000'000'123);
        EXPECT_EQ(d.previous->owner, "root");
        if (row.name == "permissions") {
            EXPECT_EQ(d.attributes.permissions, "0600");
        }
        if (row.name == "owner") {
            EXPECT_NE(d.attributes.owner, "root");
        }
        EXPECT_EQ(d.attributes.inode, 0u);
        EXPECT_FALSE(d.whodata.has_value());
        EXPECT_FALSE(d.contentDiff.has_value());
    }
}

TEST_F(FimScannerTest, MoveGivesDeletedAndAdded) {
    writeFile(tree / "old-name", "content");
    writeFile(tree / "stay", "s");
    ASSERT_TRUE(scan().empty());
    fs::rename(tree / "old-name", tree / "new-name");
    const auto events = scan();
    ASSERT_EQ(events.size(), 2u);
    const auto map = byPath(events);
    const Details& added = details(*map.at((tree / "new-name").string()));
    const Details& deleted = details(*map.at((tree / "old-name").string()));
    EXPECT_EQ(added.changeType, 1);
    EXPECT_EQ(deleted.changeType, 3);
    // The file is gone by now, so the size must come from the baseline: "content" has 7 bytes.
    EXPECT_EQ(deleted.attributes.size, 7u);
    EXPECT_FALSE(deleted.previous.has_value());
    EXPECT_TRUE(deleted.changedFields.empty());
    // Events of one scan share one time stamp.
    EXPECT_EQ(events[0].header.time_unix_ms, events[1].header.time_unix_ms);
    // Added and modified come before deleted.
    EXPECT_EQ(details(events[0]).changeType, 1);
}

TEST_F(FimScannerTest, EmptyBaselineCountsAsNone) {
    // The tree is empty here, so the baseline ends up without entries.
    ASSERT_TRUE(scan().empty());
    writeFile(tree / "late", "1");
    // Not reported as added: a baseline without entries is treated like a first scan, which just
    // records what it finds.
    EXPECT_TRUE(scan().empty());
    writeFile(tree / "late", "12");
    const auto events = scan();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(details(events[0]).changeType, 2);
}

TEST_F(FimScannerTest, DirectoriesAndLinks) {
    writeFile(tree / "target", "twelve bytes");
    fs::create_symlink(tree / "target", tree / "link");
    fs::create_directories(tree / "empty-dir");
    const FimScanner::Snapshot snapshot = FimScanner(options()).walkAll();
    // The file and the link count, the empty folder does not.
    EXPECT_EQ(snapshot.size(), 2u);
    const FimScanner::Entry& link = snapshot.at((tree / "link").string());
    const FimScanner::Entry& target = snapshot.at((tree / "target").string());
    EXPECT_TRUE(link.isSymlink);
    EXPECT_FALSE(link.isDirectory);
    // Size, time and hash come from the target, whose text is 12 bytes long, while the mode
    // checked below is that of the link itself.
    EXPECT_EQ(link.size, 12);
    EXPECT_EQ(link.mtimeNs, target.mtimeNs);
    EXPECT_EQ(link.sha256, target.sha256);
    EXPECT_EQ(link.sha256.size(), 64u);
    // Times are cut to whole microseconds, so the last three digits are zero.
    EXPECT_EQ(link.mtimeNs % 1000, 0);
    EXPECT_TRUE(S_ISLNK(link.mode));
    // A path that cannot be found gives mode 0, which no existing file has.
    EXPECT_EQ(FimScanner::statFile((tree / "missing").string()).mode, 0u);
}

TEST_F(FimScannerTest, DepthLimit) {
    writeFile(tree / "d0", "");
    writeFile(tree / "l1" / "d1", "");
    writeFile(tree / "l1" / "l2" / "d2", "");
    struct Row {
        std::uint64_t depth;
        std::size_t files;
    };
    // The root's own files are at depth 0. A limit of 1 therefore takes d0 and d1 and leaves out
    // d2, a limit of 2 takes in all three, and 0 lifts the limit.
    for (const Row& row : {Row{0, 3}, Row{1, 2}, Row{2, 3}}) {
        EXPECT_EQ(FimScanner(options(row.depth)).walkAll().size(), row.files) << row.depth;
    }
}

TEST_F(FimScannerTest, RemovedRootReportsDeletions) {
    zeph::testing::LogLines log(LOGGER);
    writeFile(tree / "a", "1");
    writeFile(tree / "b", "2");
    ASSERT_TRUE(scan().empty());
    // A missing root counts as a completed walk that found nothing, so what the baseline knew
    // under it is reported as deleted, along with one log line.
    fs::remove_all(tree);
    const auto events = scan();
    ASSERT_EQ(events.size(), 2u);
    for (const Edr::Event& event : events) EXPECT_EQ(details(event).changeType, 3);
    EXPECT_EQ(log.count("FimScanner: monitored path not found: " + tree.string()), 1u);
}

TEST_F(FimScannerTest, EscapedNamesRoundTrip) {
    // Covers the characters the line format uses itself. "back\\tnot-a-tab" holds a backslash
    // followed by the letter t, which must not come back as a tab.
    const std::vector<std::string> names = {"tab\there", "line\nfeed", "carriage\rreturn", "back\\slash",
                                            "back\\tnot-a-tab", "trailing\\"};
    for (const std::string& name : names) writeFile(tree / name, name);
    ASSERT_TRUE(scan().empty());
    // One line for each name shows that the line feed in a name did not split its entry.
    EXPECT_EQ(baselineLines().size(), names.size());
    const FimScanner::Snapshot loaded = FimScanner(options()).loadBaseline();
    ASSERT_EQ(loaded.size(), names.size());
    for (const std::string& name : names) {
        const auto found = loaded.find((tree / name).string());
        ASSERT_NE(found, loaded.end()) << name;
        EXPECT_EQ(found->second.sha256.size(), 64u) << name;
        EXPECT_EQ(found->second.owner, "root");
    }
    // A name that changed on its way through the file would show up here as one deletion and one
    // addition.
    EXPECT_TRUE(scan().empty());
    for (const std::string& text : {std::string("a\\b\tc\rd\ne\\"), std::string("\\n"), std::string()}) {
        EXPECT_EQ(fim::unescapeField(fim::escapeField(text)), text);
    }
}

// Runs `work` on a thread of its own without the capabilities that let root read any folder
// (capabilities are per thread), so an unreadable folder is unreadable there too.
void withoutReadOverride(const std::function<void()>& work) {
    std::thread thread([&work] {
        // Process id 0 means the calling thread. This version of the interface uses two data
        // blocks, and both capabilities below have numbers under 32, so they sit in the first.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        ASSERT_EQ(::syscall(SYS_capget, &header, data), 0);
        for (int bit : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) data[0].effective &= ~(1u << bit);
        // The raw system call changes this thread alone, so the test's main thread keeps its
        // rights.
        ASSERT_EQ(::syscall(SYS_capset, &header, data), 0);
        work();
    });
    // Waiting here keeps `work` and what it captures alive, and lets the caller read the results
    // without a lock.
    thread.join();
}

TEST_F(FimScannerTest, WalkCutShortKeepsBaselineEntries) {
    zeph::testing::LogLines log(LOGGER);
    fs::create_directories(tree / "locked");
    fs::permissions(tree / "locked", fs::perms::none);
    // The previous scan knew a file the walk will not confirm either way.
    FimScanner::Snapshot previous;
    FimScanner::Entry ghost;
    ghost.path = (tree / "locked" / "ghost").string();
    ghost.size = 5;
    previous.emplace(ghost.path, ghost);
    // Written by hand, because no scan could have recorded a file that never existed.
    FimScanner(options()).saveBaseline(previous);

    // Following links, a folder that cannot be read ends the walk of its root.
    std::vector<Edr::Event> events;
    withoutReadOverride([&] { events = scan(options(0, true)); });
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(log.count("FimScanner: walk of " + tree.string() + " ended on an error"), 1u);
    // An incomplete walk cannot tell deleted from unseen, so the entry is carried over into the
    // new baseline and no deletion is reported.
    EXPECT_EQ(FimScanner(options()).loadBaseline().count(ghost.path), 1u);

    // Without following links it is skipped, the walk completes, and the entry is a deletion.
    withoutReadOverride([&] { events = scan(options(0, false)); });
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(details(events[0]).changeType, 3);
    EXPECT_EQ(details(events[0]).attributes.path, ghost.path);
    // Still the one line from the walk that followed links, so the second walk did not end on an
    // error.
    EXPECT_EQ(log.count("ended on an error"), 1u);
    // Opened again so that the clean-up can enter the folder.
    fs::permissions(tree / "locked", fs::perms(0755));
}

TEST_F(FimScannerTest, FollowedLinkCycleEnds) {
    writeFile(tree / "a" / "file", "x");
    fs::create_directory_symlink(tree, tree / "a" / "up");
    const FimScanner scanner(options(0, true));
    FimScanner::Snapshot snapshot;
    // True means the walk reached its end and was not cut short.
    EXPECT_TRUE(scanner.walkOne(tree.string(), snapshot));
    // The link back up is an entry of its own, never a way into the loop.
    EXPECT_EQ(snapshot.count((tree / "a" / "file").string()), 1u);
    EXPECT_EQ(snapshot.count((tree / "a" / "up").string()), 1u);
    // Going round the loop would add "/a/up" to the path each time, so a short bound is enough to
    // reveal it.
    for (const auto& [path, entry] : snapshot) EXPECT_LT(path.size(), 200u) << path;
}

// A link to a kernel file that reads for ever and, with links followed, a link to a folder above
// the root: neither is read nor entered, and the walk says so.
TEST_F(FimScannerTest, LinksOutOfTheRootAreNeitherReadNorEntered) {
    zeph::testing::LogLines log(LOGGER, zeph::testing::kMessageOnly);
    writeFile(tree / "inside" / "file", "x");
    fs::create_symlink("/proc/self/pagemap", tree / "pagemap");
    // Points at the parent of the root, so entering it would lead back down into the tree as well
    // as to files beside it.
    fs::create_directory_symlink(fs::path(dir), tree / "inside" / "above");
    fs::create_symlink(tree / "inside" / "file", tree / "near");
    const FimScanner scanner(options(0, true));
    FimScanner::Snapshot snapshot;
    // Links that are left alone are no error, so the walk still counts as complete.
    EXPECT_TRUE(scanner.walkOne(tree.string(), snapshot));
    const FimScanner::Entry& pagemap = snapshot.at((tree / "pagemap").string());
    EXPECT_TRUE(pagemap.isSymlink);
    // The link stays in the snapshot, but with no hash and size 0, since its target was not read.
    EXPECT_TRUE(pagemap.sha256.empty());
    EXPECT_EQ(pagemap.size, 0);
    EXPECT_TRUE(snapshot.at((tree / "inside" / "above").string()).isSymlink);
    EXPECT_EQ(snapshot.count((tree / "inside" / "above" / "baseline.tsv").string()), 0u) << "not entered";
    for (const auto& [path, entry] : snapshot) EXPECT_TRUE(path.starts_with(tree.string())) << path;
    // A link that stays inside is read as before.
    EXPECT_EQ(snapshot.at((tree / "near").string()).sha256.size(), 64u);
    // The two are "pagemap" and "above". "near" ends inside the root and is not counted.
    EXPECT_EQ(log.count("FimScanner: 2 link(s) in " + tree.string() + " lead outside it and were not followed: "), 1u);
}

TEST(FimContentHash, KernelFilesAreNotReadAndOthersToTheirSizeAtOpen) {
    const fim::ContentHash kernel = fim::hashAtOpenSize("/proc/self/status");
    // The flag tells an empty hash that was left out on purpose from a plain failure to read.
    EXPECT_TRUE(kernel.kernelFile);
    EXPECT_TRUE(kernel.sha256.empty());
    const std::string dir = makeTempDir("fim-hash");
    writeFile(fs::path(dir) / "abc", "abc");
    const fim::ContentHash plain = fim::hashAtOpenSize(dir + "/abc");
    // The well-known SHA-256 test value for the three bytes "abc".
    EXPECT_EQ(plain.sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_FALSE(plain.grew);
    EXPECT_FALSE(plain.kernelFile);
    fs::remove_all(dir);
}

TEST(FimBaselineLines, HostileLines) {
    using Entry = FimScanner::Entry;
    struct Row {
        std::string line;
        bool kept;
        std::string path;
        std::int64_t size;
        std::uint32_t mode;
        std::string owner;
        bool isSymlink;
    };
    // A complete line: the path comes first, then the size, the mode is fifth (33188 is octal
    // 0100644), the owner eighth and the link mark last.
    const std::string full = "/p\t5\t6\t7\t33188\t0\t0\troot\twheel\tabc\t0\t1";
    // A line without a path is refused. Otherwise reading stops at the first field that does not
    // parse and the rest keep their defaults: 99999999999 does not fit 32 bits, so size 5 is kept,
    // mode is 0 and the owner stays empty though "root" follows. The link mark must be exactly
    // "1", so a trailing space or an extra field leaves it false. The last row needs explicit
    // lengths, as its path contains a zero byte.
    for (const Row& row : {
             Row{"", false, "", 0, 0, "", false},
             Row{"\t5\t6", false, "", 0, 0, "", false},
             Row{full, true, "/p", 5, 33188, "root", true},
             Row{"/p", true, "/p", 0, 0, "", false},
             Row{"/p\tnotanumber\t6\t7\t33188\t0\t0\troot", true, "/p", 0, 0, "", false},
             Row{"/p\t5\t6\t7\t99999999999\t0\t0\troot\twheel\tabc\t0\t1", true, "/p", 5, 0, "", false},
             Row{"/p\t5\t6\t7\t-1\t0\t0\troot", true, "/p", 5, 0, "", false},
             Row{"/p\t99999999999999999999999\t6", true, "/p", 0, 0, "", false},
             Row{"/p\t5\t6\t7\t33188\t0\t0\troot\twheel\tabc\t0\t1 ", true, "/p", 5, 33188, "root", false},
             Row{"/p\t5\t6\t7\t33188\t0\t0\troot\twheel\tabc\t0\t1\textra", true, "/p", 5, 33188, "root", false},
             Row{std::string("/nul\0x\t3", 8), true, std::string("/nul\0x", 6), 3, 0, "", false},
         }) {
        // New for every row, so fields the parser leaves alone show their defaults and not values
        // from the line before.
        Entry entry;
        EXPECT_EQ(fim::parseBaselineLine(row.line, entry), row.kept) << row.line;
        if (!row.kept) continue;
        EXPECT_EQ(entry.path, row.path) << row.line;
        EXPECT_EQ(entry.size, row.size) << row.line;
        EXPECT_EQ(entry.mode, row.mode) << row.line;
        EXPECT_EQ(entry.owner, row.owner) << row.line;
        EXPECT_EQ(entry.isSymlink, row.isSymlink) << row.line;
    }
}

TEST_F(FimScannerTest, HostileBaselineFile) {
    std::string content;
    content += "/first\t1\n";
    content += "/first\t2\n";  // duplicate path: the first counts
    // A line of over 70'000 characters is dropped as a whole, and reading goes on with the lines
    // after it.
    content += "/huge\t" + std::string(70 * 1024, '7') + "\n";
    content += "\n\n";
    content += "/after-huge\t3";  // no final line feed
    writeFile(baseline, content);
    const FimScanner::Snapshot loaded = FimScanner(options()).loadBaseline();
    EXPECT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded.at("/first").size, 1);
    EXPECT_EQ(loaded.at("/after-huge").size, 3);
    EXPECT_EQ(loaded.count("/huge"), 0u);
}

TEST_F(FimScannerTest, UnwritableBaselineStillReturnsEvents) {
    zeph::testing::LogLines log(LOGGER);
    FimScanner::Options opts = options();
    // The parent folder does not exist, so the file cannot be created.
    opts.baselineFile = (fs::path(dir) / "no-such-folder" / "baseline").string();
    writeFile(tree / "a", "1");
    FimScanner scanner(opts);
    std::vector<Edr::Event> events;
    std::string error;
    EXPECT_TRUE(scanner.collect(events, error));
    // commitState has no result to check here, so the log line is where the failed write shows.
    scanner.commitState();
    EXPECT_EQ(log.count("FimScanner: cannot write baseline: " + opts.baselineFile), 1u);
}

TEST(FimAttributes, PermissionsAndTimes) {
    // The file type bits are dropped and four octal digits remain. The first digit holds the
    // set-user-id bit and its like, as in 4755 below.
    EXPECT_EQ(fim::permsOctal(0100644), "0644");
    EXPECT_EQ(fim::permsOctal(0104755), "4755");
    EXPECT_EQ(fim::permsOctal(0), "0000");
    // 123'456'789 is cut to 123'456'000, the same whole microseconds the walk stores.
    EXPECT_EQ(fim::toNs(timespec{2, 123'456'789}), 2'123'456'000);
    FimScanner::Entry entry;
    entry.size = -1;
    entry.mtimeNs = 1'999'999;
    entry.ctimeNs = 3'000'000;
    Edr::FileIntegrity::Attributes attributes;
    FimScanner::fillAttributes(attributes, entry);
    // A negative size becomes 0. Converted straight to an unsigned type it would turn into a huge
    // number.
    EXPECT_EQ(attributes.size, 0u);
    // 1'999'999 nanoseconds are just short of 2 milliseconds and give 1, because the division cuts
    // off and does not round.
    EXPECT_EQ(attributes.mtime_unix_ms, 1);
    EXPECT_EQ(attributes.ctime_unix_ms, 3);
}

}  // namespace
